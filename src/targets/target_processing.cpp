/*
 * Brackets each list's conversion between start and finish on the shared input guard, picks the
 * threaded or the in-order path, and converts in order here.
 */
#include "targets/target_processing.h"

#include <iterator>
#include <memory>

namespace kestrune {

void passByInput(Reporter& report, const std::string& path, const platform::Refusal& refusal) {
  // noFile ends the run, so only an input that still exists reaches the notice below.
  if (refusal.missing) report.noFile(path);
  report.inputUnreadable(path, refusal.cause);
}

std::int64_t TargetProcessor::processAll(TargetList& list, const OutputJob& job,
                                         bool moreLists) {
  inputs_.start(list);
  // One subdirectory entry does not count as lone: its nested list may hold many files.
  const bool loneInput = list.begin() != list.end() && std::next(list.begin()) == list.end() &&
                         list.begin()->nestedList == nullptr;
  const bool onThreads = jobs_ > 1 && (threadsForLoneInput_ || !loneInput);
  const std::int64_t handled = onThreads ? processInParallel(list, job) : processInOrder(list, job);
  inputs_.finish(moreLists);
  return handled;
}

std::int64_t TargetProcessor::processInOrder(TargetList& list, const OutputJob& job) {
  std::int64_t handled = 0;
  TargetFiles files(list);
  while (const std::string* const path = files.next()) {
    platform::Refusal refusal;
    std::unique_ptr<platform::TextInput> input =
        files_.openInput(*path, inputOpenMode_, &refusal);
    if (input == nullptr) {
      passByInput(report_, *path, refusal);
      continue;
    }
    // The path lives in `files` and is overwritten by the next call to next().
    conversion_.convertFile(*input, path->c_str(), job);
    ++handled;
  }
  return handled;
}

}  // namespace kestrune
