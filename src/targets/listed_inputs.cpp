#include "targets/listed_inputs.h"

#include <optional>

namespace kestrune {

void ListedInputs::start(const TargetList& list) { inHand_ = &list; }

void ListedInputs::finish(bool more) {
  // Nothing of the run has been moved or replaced while no question came:
  // the files are still those the list found.
  if (more && inHand_ != nullptr) take(*inHand_);
  inHand_ = nullptr;
}

bool ListedInputs::holds(const platform::FileId& id) {
  if (inHand_ != nullptr) {
    take(*inHand_);
    inHand_ = nullptr;
  }
  for (const std::string& path : expected_) {
    if (const std::optional<platform::FileId> named = files_.fileId(path)) ids_.insert(*named);
  }
  expected_.clear();
  expected_.shrink_to_fit();
  return ids_.count(id) != 0;
}

void ListedInputs::take(const TargetList& list) {
  TargetFiles files(list);
  while (const std::string* const path = files.next()) {
    // One that cannot be examined now is nothing a rename can take from
    // the run: opening it would fail whatever is done to other names.
    if (const std::optional<platform::FileId> id = files_.fileId(*path)) ids_.insert(*id);
  }
}

}  // namespace kestrune
