// A fresh directory for one test, made the working directory while the test
// runs, so that program paths such as DOC\A.TXT stay relative.
#ifndef KESTRUNE_TESTS_PLATFORM_TEMPORARY_DIRECTORY_H_
#define KESTRUNE_TESTS_PLATFORM_TEMPORARY_DIRECTORY_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <unistd.h>

#include "platform/file_system.h"

namespace kestrune::testing {

// Made under $TMPDIR (else /tmp) and entered; on destruction the previous
// working directory is restored and the tree removed, permissions first
// given back so that a test's unreadable directory goes too.
class TemporaryDirectory {
 public:
  TemporaryDirectory() : previous_(std::filesystem::current_path()) {
    const char* base = std::getenv("TMPDIR");
    std::string name = std::string(base != nullptr && *base != '\0' ? base
                                                                    : "/tmp") +
                       "/kestrune-XXXXXX";
    if (mkdtemp(name.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = name;
    std::filesystem::current_path(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied,
             ignored);
         it != std::filesystem::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(),
                                     std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add,
                                     ignored);
      }
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// Writes `bytes` to the host path `path` (relative to the working
// directory), making its parents.
inline void writeHostFile(const std::filesystem::path& path,
                          const std::string& bytes) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Every match of a search, sorted by name: the host's order is its own.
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

#endif  // KESTRUNE_TESTS_PLATFORM_TEMPORARY_DIRECTORY_H_
