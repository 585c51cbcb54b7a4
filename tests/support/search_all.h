// Every match of one directory search, for comparing with what a test
// expects.
#ifndef KESTRUNE_TESTS_SUPPORT_SEARCH_ALL_H_
#define KESTRUNE_TESTS_SUPPORT_SEARCH_ALL_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kestrune::testing {

// Sorted by name: the host's order is its own.
using Found = std::vector<std::pair<std::string, int>>;
inline Found searchAll(platform::FileSystem& files, std::string_view pattern,
                       std::uint16_t mask) {
  Found found;
  const std::unique_ptr<platform::DirectorySearch> search =
      files.startSearch(pattern, mask);
  platform::FoundEntry entry;
  while (search->next(entry)) found.emplace_back(entry.name, entry.attribute);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_SEARCH_ALL_H_
