// The inputs of one target argument, in the order in which they are
// converted: one entry per file, and one per subdirectory that holds the
// subdirectory's own list at its place in the order.
#ifndef KESTRUNE_TARGETS_TARGET_LIST_H_
#define KESTRUNE_TARGETS_TARGET_LIST_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "report/reporter.h"

namespace kestrune {

class TargetList;

struct TargetEntry {
  // The input file's path, as found; for a subdirectory, the nested target
  // pattern (DOC\SUB\*.TXT).
  std::string path;
  // Set for a subdirectory only.
  std::unique_ptr<TargetList> nestedList;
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

  bool empty() const { return entries_.empty(); }
  // True when a file entry is in the list or in any subdirectory's list:
  // the target yields an input.
  bool holdsFile() const;
  std::vector<TargetEntry>::iterator begin() { return entries_.begin(); }
  std::vector<TargetEntry>::iterator end() { return entries_.end(); }
  std::vector<TargetEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<TargetEntry>::const_iterator end() const { return entries_.end(); }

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

  std::vector<TargetEntry> entries_;
  // Until told: what the searches passed by, the subdirectories' lists in
  // the order found. Null when there is none of these.
  std::unique_ptr<Pending> pending_;
  // False only for a list left unsearched after another search failed.
  bool searched_ = false;
};

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_TARGET_LIST_H_
