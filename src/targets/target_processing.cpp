#include <memory>

#include "app/fatal.h"
#include "app/messages.h"
#include "app/run_profile.h"
#include "output/conversion_job.h"
#include "platform/file_system.h"
#include "targets/target_list.h"

namespace kestrune {

std::int64_t processAll(TargetList& list, OutputJob job) {
  if (list.empty()) return 0;
  std::int64_t total = 0;
  TargetEntry* const head = list.head();
  TargetEntry* entry = head;
  do {
    // A fresh copy for every entry: no derived path leaks into the next.
    const std::int64_t result = entry->process(job);
    if (result < 0) return -1;
    total += result;
    entry = entry->next;
  } while (entry != head);
  return total;
}

std::int64_t TargetEntry::process(OutputJob job) {
  std::unique_ptr<platform::TextInput> input =
      platform::fileSystem().openInput(path(), activeProfile.inputOpenMode);
  if (input == nullptr) {
    reportFatal(-1, text::kNoFile1, path(), text::kNoFile2, path(),
                text::kNoFile3);
  }
  const int status = convertFile(*input, path(), job);
  return status != 0 ? -1 : 1;
}

std::int64_t DirectoryTarget::process(OutputJob job) {
  return processAll(nestedList, job);
}

}  // namespace kestrune
