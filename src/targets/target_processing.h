// Converting the inputs of a target list in its order.
#ifndef KESTRUNE_TARGETS_TARGET_PROCESSING_H_
#define KESTRUNE_TARGETS_TARGET_PROCESSING_H_

#include <cstdint>
#include <string>
#include <utility>

#include "output/conversion_job.h"
#include "output/output_job.h"
#include "platform/file_system.h"
#include "report/reporter.h"
#include "targets/listed_inputs.h"
#include "targets/target_list.h"

namespace kestrune {

// An input that could not be opened: one that has vanished since its search
// ends the run; one that is there but may not be read is passed by with a
// notice.
void passByInput(Reporter& report, const std::string& path, const platform::Refusal& refusal);

class TargetProcessor {
 public:
  // Inputs are opened on `files` with "read" and `inputOpenMode`. With
  // `jobs` above 1, that many threads convert ahead of the messages; `files`
  // must then allow calls from several threads (see FileSystem). While the
  // processor lives, `conversion` spares the inputs of its lists
  // (ListedInputs): an output that is one of them ends the run. Without
  // `threadsForLoneInput`, a list of one file is converted on this thread:
  // with nothing to convert ahead, the threads only add a copy of the whole
  // output and the waits for it.
  TargetProcessor(platform::FileSystem& files, ConversionJob& conversion,
                  Reporter& report, std::uint16_t inputOpenMode, int jobs = 1,
                  bool threadsForLoneInput = true)
      : files_(files),
        conversion_(conversion),
        report_(report),
        inputOpenMode_(inputOpenMode),
        jobs_(jobs),
        threadsForLoneInput_(threadsForLoneInput),
        inputs_(files) {
    conversion_.guardInputs(&inputs_);
  }
  ~TargetProcessor() { conversion_.guardInputs(nullptr); }
  TargetProcessor(const TargetProcessor&) = delete;
  TargetProcessor& operator=(const TargetProcessor&) = delete;

  // Converts every input of `list` in order, each with a fresh copy of
  // `job`, and a subdirectory's list at its place. Returns how many inputs
  // were handled (converted or left alone as up to date). An input that is
  // there but cannot be read is passed by with a notice and not counted.
  // Ends the run through the reporter when an input has vanished, and
  // wherever its conversion does.
  //
  // With several jobs the messages, the files and the end are those of one
  // job, byte for byte: the threads write each output apart, under no
  // name, and everything the file system decides (directories, the
  // up-to-date test, the backup, the name taken) is decided here in list
  // order, where the output is committed or thrown away. After a fatal
  // error no later output is committed, and none of theirs is left.
  //
  // `moreLists`: another list of the run follows this one, and its outputs
  // must spare this one's inputs as well.
  std::int64_t processAll(TargetList& list, const OutputJob& job, bool moreLists = false);

  // A target argument still to come that names one file outright: the
  // outputs of the lists before its own spare that file too.
  void expectTarget(std::string path) { inputs_.expect(std::move(path)); }

 private:
  std::int64_t processInOrder(TargetList& list, const OutputJob& job);
  std::int64_t processInParallel(TargetList& list, const OutputJob& job);

  platform::FileSystem& files_;
  ConversionJob& conversion_;
  Reporter& report_;
  std::uint16_t inputOpenMode_;
  int jobs_;
  bool threadsForLoneInput_;
  ListedInputs inputs_;
};

}  // namespace kestrune

#endif  // KESTRUNE_TARGETS_TARGET_PROCESSING_H_
