// A file system that holds nothing: every service fails and every search has
// ended at once. A test derives from it and answers only what it scripts.
#ifndef KESTRUNE_TESTS_SUPPORT_NULL_FILE_SYSTEM_H_
#define KESTRUNE_TESTS_SUPPORT_NULL_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kestrune::testing {

// A search that yields the entries it was given, and tells what it passed
// by.
class ListedSearch final : public platform::DirectorySearch {
 public:
  explicit ListedSearch(std::vector<platform::FoundEntry> entries = {},
                        std::vector<platform::PassedBy> passedBy = {})
      : entries_(std::move(entries)) {
    passedBy_ = std::move(passedBy);
  }
  bool next(platform::FoundEntry& entry) override {
    if (next_ == entries_.size()) return false;
    entry = entries_[next_++];
    return true;
  }

 private:
  std::vector<platform::FoundEntry> entries_;
  std::size_t next_ = 0;
};

class NullFileSystem : public platform::FileSystem {
 public:
  bool exists(std::string_view) override { return false; }
  bool isDirectory(std::string_view) override { return false; }
  bool makeDirectory(std::string_view) override { return false; }
  bool rename(std::string_view, std::string_view) override { return false; }
  bool removeDirectory(std::string_view) override { return false; }
  std::optional<platform::FileTime> modificationTime(std::string_view) override {
    return std::nullopt;
  }
  std::optional<platform::EntryStatus> status(std::string_view) override {
    return std::nullopt;
  }
  std::optional<platform::FileId> fileId(std::string_view) override { return std::nullopt; }
  bool isRootEntry(std::string_view) override { return false; }
  std::unique_ptr<platform::TextInput> openInput(std::string_view, std::uint16_t,
                                                 platform::Refusal*) override {
    return nullptr;
  }
  using FileSystem::openInput;
  std::unique_ptr<platform::OutputFile> createOutput(std::string_view, std::uint16_t,
                                                     std::uint16_t) override {
    return nullptr;
  }
  using FileSystem::createOutput;
  std::unique_ptr<platform::DirectorySearch> startSearch(std::string_view,
                                                         std::uint16_t) override {
    return std::make_unique<ListedSearch>();
  }
};

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_NULL_FILE_SYSTEM_H_
