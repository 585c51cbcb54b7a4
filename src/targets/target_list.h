// The inputs of one target argument, in the order in which they are
// converted: a ring of entries, one per file, and one per subdirectory that
// holds the subdirectory's own list.
#ifndef KESTRUNE_TARGETS_TARGET_LIST_H_
#define KESTRUNE_TARGETS_TARGET_LIST_H_

#include <cstdint>

#include "output/output_job.h"

namespace kestrune {

class TargetEntry;

class TargetList {
 public:
  // Builds the complete list: every directory search, at every depth, is
  // done before this returns. `sortDirection` 0 keeps the order in which the
  // searches find the names; 1 sorts by path in ascending byte order, -1 in
  // descending. With `recursive`, every plain subdirectory of the target's
  // directory gets an entry holding its own list, built the same way.
  // Ends the run through reportFatal when memory runs out.
  TargetList(const char* targetPattern, bool recursive,
             std::int8_t sortDirection);
  // Destroys every entry.
  ~TargetList();
  TargetList(const TargetList&) = delete;
  TargetList& operator=(const TargetList&) = delete;

  // Links `entry` in at its place: unsorted, at the end; sorted, in front of
  // the first entry that sorts strictly after it, so equal paths keep their
  // insertion order.
  void insert(TargetEntry* entry);

  bool empty() const { return tail_ == nullptr; }
  TargetEntry* head() const;
  TargetEntry* tail() const { return tail_; }

 private:
  TargetEntry* tail_ = nullptr;
  std::int8_t sortDirection_;
};

// One input file.
class TargetEntry {
 public:
  // Keeps its own copy of `path`.
  explicit TargetEntry(const char* path);
  virtual ~TargetEntry();
  TargetEntry(const TargetEntry&) = delete;
  TargetEntry& operator=(const TargetEntry&) = delete;

  // Converts the input with its own copy of the job. Returns 1 when it was
  // handled (converted or up to date), -1 when the conversion failed.
  virtual std::int64_t process(OutputJob job);
  // Releases what the entry owns, then the entry.
  virtual void destroy() { delete this; }

  TargetEntry* next = nullptr;
  // The entry's own string; the output name derivation upper-cases it.
  char* path() { return path_; }
  const char* path() const { return path_; }

 private:
  char* path_;
};

// One subdirectory; its path is the nested target pattern, such as
// DOC\SUB\*.TXT.
class DirectoryTarget final : public TargetEntry {
 public:
  DirectoryTarget(const char* nestedPattern, std::int8_t sortDirection);

  // The result of processAll over the nested list.
  std::int64_t process(OutputJob job) override;

  TargetList nestedList;
};

// Processes every entry in list order, each with a fresh copy of `job`.
// Returns 0 for an empty list, -1 as soon as one entry fails, else the sum.
std::int64_t processAll(TargetList& list, OutputJob job);

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_TARGET_LIST_H_
