#include "targets/target_processing.h"

#include <memory>

namespace kestrune {

void passByInput(Reporter& report, const std::string& path, const platform::Refusal& refusal) {
  if (refusal.missing) report.noFile(path);
  report.inputUnreadable(path, refusal.cause);
}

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
    platform::Refusal refusal;
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(entry.path, inputOpenMode_, &refusal);
    if (input == nullptr) {
      passByInput(report_, entry.path, refusal);
      continue;
    }
    conversion_.convertFile(*input, entry.path.c_str(), job);
    ++handled;
  }
  return handled;
}

}  // namespace kestrune
