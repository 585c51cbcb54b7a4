#include "platform/file_system.h"

namespace kestrune::platform {

bool operator<(FileTime a, FileTime b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return a.nanoseconds < b.nanoseconds;
}

bool operator==(FileTime a, FileTime b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

}  // namespace kestrune::platform
