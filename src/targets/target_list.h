// The inputs of one target argument, in the order in which they are
// converted: one entry per file, and one per subdirectory that holds the
// subdirectory's own list at its place in the order.
#ifndef KESTRUNE_TARGETS_TARGET_LIST_H_
#define KESTRUNE_TARGETS_TARGET_LIST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "report/reporter.h"

namespace kestrune {

class TargetList;

struct TargetEntry {
  // Set for a subdirectory only.
  std::unique_ptr<TargetList> nestedList;
  // Where TargetList::name finds its name among the list's.
  std::uint32_t nameAt = 0;
  std::uint32_t nameLength = 0;
};

class TargetList {
 public:
  // Builds the complete list: every directory search, at every depth, is
  // done before this returns. `sortDirection` 0 keeps the order in which the
  // searches find the names; 1 sorts by path in ascending byte order, -1 in
  // descending, equal paths in the order found. With `recursive`, every
  // plain subdirectory of the target's directory gets an entry holding its
  // own list, built the same way. What the searches pass by (a directory
  // that cannot be read, another spelling of a name, ...) is told through
  // `report` once the list is built, in the order in which one search after
  // the other would meet it, and the list goes on without it. The searches
  // of different directories run on up to `searchThreads` threads; the
  // list and what is told are the same for any number. Throws std::bad_alloc when memory runs out,
  // after telling what the searches before it passed by.
  TargetList(platform::FileSystem& files, Reporter& report,
             const char* targetPattern, bool recursive, std::int8_t sortDirection,
             unsigned searchThreads = 1);
  ~TargetList();
  TargetList(TargetList&&) noexcept;
  TargetList& operator=(TargetList&&) noexcept;

  bool empty() const { return count_ == 0; }
  // True when a file entry is in the list or in any subdirectory's list:
  // the target yields an input.
  bool holdsFile() const;
  TargetEntry* begin() { return entries_.get(); }
  TargetEntry* end() { return entries_.get() + count_; }
  const TargetEntry* begin() const { return entries_.get(); }
  const TargetEntry* end() const { return entries_.get() + count_; }

  // The paths of a tree's lists share all but their last names, so a list
  // keeps only what its entries' paths add to its directory's: the
  // directory part of the list made by the public constructor (DOC\, ""
  // for the working directory; "" for a nested list), and an entry's name
  // past it. A file's path is the list's directory followed by its name; a
  // subdirectory's name is its nested pattern's part (SUB\*.TXT), and its
  // list's directory is the list's followed by subdirectoryPart (SUB\).
  // TargetFiles puts the paths of the files together.
  std::string_view directory() const;
  std::string_view name(const TargetEntry& entry) const {
    return {names_.get() + entry.nameAt, entry.nameLength};
  }
  std::string_view subdirectoryPart(const TargetEntry& entry) const;

 private:
  struct Build;
  struct Pending;

  TargetList();
  // The searches of the directory of `targetPattern`: fills entries_, and
  // hands each subdirectory's list, still empty, to `build`.
  void search(Build& build, const std::string& targetPattern);
  // Tells what this list's searches passed by, then its subdirectories'
  // in the order they were found; rethrows where a search of `build`
  // failed, or at the first list that was never searched because one
  // failed, so that what is told is always a beginning of what one search
  // after the other would tell.
  void tell(Reporter& report, const Build& build);

  std::unique_ptr<TargetEntry[]> entries_;  // exactly as many as it holds
  std::unique_ptr<char[]> names_;
  // Set for the list made by the public constructor.
  std::unique_ptr<std::string> directory_;
  // Until told: what the searches passed by, the subdirectories' lists in
  // the order found. Null when there is none of these.
  std::unique_ptr<Pending> pending_;
  std::uint32_t count_ = 0;
  // False only for a list left unsearched after another search failed.
  bool searched_ = false;
};

// The paths of the file entries of a list and of its nested lists, in
// processing order.
class TargetFiles {
 public:
  explicit TargetFiles(const TargetList& list);
  // The next file's path (DOC\SUB\A.TXT), valid until the next call; null
  // after the last.
  const std::string* next();

 private:
  struct Level {
    const TargetList* list;
    const TargetEntry* at;
    std::size_t directoryLength;  // of path_, where the list's paths begin
  };
  std::vector<Level> stack_;
  std::string path_;
};

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_TARGET_LIST_H_
