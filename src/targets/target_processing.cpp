#include "targets/target_processing.h"

#include <memory>

namespace kestrune {

std::int64_t TargetProcessor::processAll(TargetList& list, const OutputJob& job,
                                         bool moreLists) {
  inputs_.start(list);
  const std::int64_t handled =
      jobs_ > 1 ? processInParallel(list, job) : processInOrder(list, job);
  inputs_.finish(moreLists);
  return handled;
}

std::int64_t TargetProcessor::processInOrder(TargetList& list, const OutputJob& job) {
  std::int64_t handled = 0;
  for (TargetEntry& entry : list) {
    if (entry.nestedList != nullptr) {
      handled += processInOrder(*entry.nestedList, job);
      continue;
    }
    char* const path = entry.path.data();
    platform::Refusal refusal;
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(path, inputOpenMode_, &refusal);
    if (input == nullptr) {
      // One that has vanished since its search ends the run; one that is
      // there but may not be read is passed by.
      if (refusal.missing) report_.noFile(path);
      report_.inputUnreadable(path, refusal.cause);
      continue;
    }
    // A fresh copy for every input: no derived path leaks into the next.
    OutputJob copy = job;
    conversion_.convertFile(*input, path, copy);
    ++handled;
  }
  return handled;
}

}  // namespace kestrune
