// One wildcard search of one directory, delivered a match at a time.
#ifndef KESTRUNE_TARGETS_DIR_SEARCH_H_
#define KESTRUNE_TARGETS_DIR_SEARCH_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace kestrune {

// Each search keeps all of its state, so a search stays where it is while
// others are started and finished inside it (the target list does so at
// every level of a tree). A pattern whose directory is missing gives a
// search that has ended; what a search could not read it keeps in
// passedBy() for the caller to tell.
class DirSearch {
 public:
  // Over a search already started (FileSystem::startSearch); open on its
  // first match, or ended.
  explicit DirSearch(std::unique_ptr<platform::DirectorySearch> search);
  bool isDone() const { return (state_ & 1) != 0; }
  // The next match; an ended search stays ended and asks the host nothing.
  void advance();

  // The current match; valid only while !isDone().
  const std::string& name() const { return current_.name; }
  std::uint8_t attribute() const { return current_.attribute; }
  // What the search passed by (platform::DirectorySearch::passedBy); kept
  // after the search has ended.
  const std::vector<platform::PassedBy>& passedBy() const { return passedBy_; }

 private:
  std::unique_ptr<platform::DirectorySearch> search_;
  platform::FoundEntry current_;
  std::vector<platform::PassedBy> passedBy_;
  std::uint16_t state_ = 1;
};

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_DIR_SEARCH_H_
