// Wildcard searches of the directories of a KeptTree, as FileSystem's
// startSearch() and startSearchPair() promise them on a POSIX host.
//
// A search reads the matching entries at once and closes the directory, so
// that searches nested hundreds deep hold no descriptors. It reads the
// directory afresh and keeps what it read as the directory's listing; a name
// without wildcards is asked for by its bytes first, so a directory that may
// be entered but not read still gives its files by name. Entries come in the
// host's order, with the attributes of EntryLook. A directory that cannot be
// read or entered, and a listing that fails midway (what was read is
// yielded), are told in passedBy() with the host's cause.
//
// Threads: any number of threads may search at once, alongside the other
// calls of the tree, and each search gets what it would get alone. The
// host's reading and stats are made outside the tree's lock, but for the
// walk and a name looked up by its bytes.
#ifndef KESTRUNE_PLATFORM_POSIX_TREE_SEARCH_H_
#define KESTRUNE_PLATFORM_POSIX_TREE_SEARCH_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/file_system.h"
#include "platform/posix/directory_reader.h"
#include "platform/posix/kept_tree.h"

namespace kestrune::platform::posix {

class TreeSearches {
 public:
  explicit TreeSearches(KeptTree& tree) : tree_(tree) {}

  // Never null; see FileSystem::startSearch.
  std::unique_ptr<DirectorySearch> start(std::string_view pattern,
                                         std::uint16_t attributeMask);
  using SearchPair =
      std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>;
  // Both searches from one reading, where both patterns have wildcards and
  // their directories one shape; none otherwise, for the caller to make them
  // one after the other.
  std::optional<SearchPair> startPair(std::string_view firstPattern, std::uint16_t firstMask,
                                      std::string_view secondPattern,
                                      std::uint16_t secondMask);

 private:
  struct Want;

  // Taken by the first search that needs it: it holds for the whole run.
  const User& user();
  // A search for a name without wildcards, by its bytes; null where only
  // the listing can find another spelling. The lock stays held.
  std::unique_ptr<DirectorySearch> searchByName(const KeptHold& hold, Directory& directory,
                                                Want& want);
  // Reads the listing of `directory` for the searches `wants`, one after
  // the other; the lock is held on entry and again on return, not meanwhile.
  void searchListing(KeptHold& hold, Directory& directory, Want* wants, std::size_t count);

  KeptTree& tree_;
  std::once_flag userTaken_;
  std::unique_ptr<const User> user_;
};

}  // namespace kestrune::platform::posix

#endif  // KESTRUNE_PLATFORM_POSIX_TREE_SEARCH_H_
