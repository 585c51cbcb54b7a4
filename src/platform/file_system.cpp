/*
 * Orders file times by seconds, then nanoseconds, and gives the default paired search, made of two
 * startSearch() calls.
 */
#include "platform/file_system.h"

namespace kestrune::platform {

bool operator<(FileTime a, FileTime b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  return a.nanoseconds < b.nanoseconds;
}

bool operator==(FileTime a, FileTime b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>
FileSystem::startSearchPair(std::string_view firstPattern, std::uint16_t firstMask,
                            std::string_view secondPattern, std::uint16_t secondMask) {
  // The first search has started before the second begins, so the spellings it fixes already hold
  // there.
  std::unique_ptr<DirectorySearch> first = startSearch(firstPattern, firstMask);
  return {std::move(first), startSearch(secondPattern, secondMask)};
}

}  // namespace kestrune::platform
