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
  // The input file's path; for a subdirectory, the nested target pattern
  // (DOC\SUB\*.TXT). Writable: the output name derivation upper-cases it.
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
  // `report` as it is met, and the list goes on without it. Throws
  // std::bad_alloc when memory runs out.
  TargetList(platform::FileSystem& files, Reporter& report,
             const char* targetPattern, bool recursive, std::int8_t sortDirection);

  bool empty() const { return entries_.empty(); }
  std::vector<TargetEntry>::iterator begin() { return entries_.begin(); }
  std::vector<TargetEntry>::iterator end() { return entries_.end(); }
  std::vector<TargetEntry>::const_iterator begin() const { return entries_.begin(); }
  std::vector<TargetEntry>::const_iterator end() const { return entries_.end(); }

 private:
  std::vector<TargetEntry> entries_;
};

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_TARGET_LIST_H_
