#include "platform/file_system.h"

#include "platform/posix_file_system.h"

namespace kestrune::platform {
namespace {

// Built on first use and never destroyed: a message written while statics
// elsewhere are torn down may still need a path looked up.
FileSystem& hostFileSystem() {
  static FileSystem* const host = new PosixFileSystem;
  return *host;
}

FileSystem* replacement = nullptr;

}  // namespace

bool operator<(FileTime a, FileTime b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return a.nanoseconds < b.nanoseconds;
}

bool operator==(FileTime a, FileTime b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

FileSystem& fileSystem() {
  return replacement != nullptr ? *replacement : hostFileSystem();
}

FileSystem* replaceFileSystem(FileSystem* fs) {
  FileSystem* const before = &fileSystem();
  replacement = fs;
  return before;
}

}  // namespace kestrune::platform
