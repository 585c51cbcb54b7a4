// The inputs of a run's target lists, as the files that no output of the
// run may move aside or replace.
#ifndef KESTRUNE_TARGETS_LISTED_INPUTS_H_
#define KESTRUNE_TARGETS_LISTED_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "output/conversion_job.h"
#include "platform/file_system.h"
#include "targets/target_list.h"

namespace kestrune {

// The run's inputs are those of the list in hand, all of it, and of the
// lists of the target arguments before it, and the files that later
// arguments name outright (a.txt b.txt, as a shell expands *.txt). What a
// later argument's search will find is not among them: its list is built
// only once the earlier ones have been converted, from what they left, so
// before that there is no telling what it holds.
//
// Which file each input is gets asked of the file system only when a
// question comes (an output would be moved or replaced), or when a list is
// done and another follows: a run that makes only new outputs, or finds
// them up to date, asks nothing more of the host than it did. Ids are
// taken before the first output of the run is moved or replaced (each such
// output asks first), so they are those of the files as the lists found
// them.
//
// Threads: one, the one that decides the turns.
class ListedInputs final : public RunInputs {
 public:
  explicit ListedInputs(platform::FileSystem& files) : files_(files) {}

  // `list` is in hand until finish(); it must outlive that.
  void start(const TargetList& list);
  // The list in hand is done. With `more`, another list follows, whose
  // outputs must spare this one's inputs too.
  void finish(bool more);

  // A later target argument that names one file, without wildcards.
  void expect(std::string path) { expected_.push_back(std::move(path)); }

  bool holds(const platform::FileId& id) override;

 private:
  struct Hash {
    std::size_t operator()(const platform::FileId& id) const {
      return static_cast<std::size_t>(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
    }
  };
  // The ids of the inputs of `list` and its nested lists.
  void take(const TargetList& list);

  platform::FileSystem& files_;
  const TargetList* inHand_ = nullptr;  // its ids not taken yet
  std::vector<std::string> expected_;   // their ids not taken yet
  std::unordered_set<platform::FileId, Hash> ids_;
};

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_LISTED_INPUTS_H_
