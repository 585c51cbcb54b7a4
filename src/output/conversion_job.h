// The one road from an open input to its output: output name, directories,
// the overwrite policy, the progress line, the wrapper, and the check that
// the output is whole.
#ifndef KESTRUNE_OUTPUT_CONVERSION_JOB_H_
#define KESTRUNE_OUTPUT_CONVERSION_JOB_H_

#include <optional>
#include <string>
#include <vector>

#include "output/output_job.h"
#include "output/run_profile.h"
#include "platform/file_system.h"
#include "platform/text_stream.h"
#include "report/reporter.h"
#include "wrap/wrap_settings.h"

namespace kestrune {

// The files that a run reads. An existing output that is one of them is
// neither moved aside nor replaced: the conversion ends the run instead, as
// for an output that cannot be made.
class RunInputs {
 public:
  virtual ~RunInputs() = default;
  // True when `id` is the file of one of the run's inputs. Asked only in an
  // input's turn, on the thread that decides the turns, for an output that
  // the policy would move or replace.
  virtual bool holds(const platform::FileId& id) = 0;
};

// What every conversion of a run uses. All of it is borrowed and must
// outlive the job.
class ConversionJob {
 public:
  ConversionJob(platform::FileSystem& files,
                platform::TextOutput& standardOutput, Reporter& report,
                const RunProfile& profile, const WrapSettings& settings)
      : files_(files),
        standardOutput_(standardOutput),
        report_(report),
        profile_(profile),
        settings_(settings) {}

  // Converts `input` (owned and closed by the caller) into the output that
  // `job` names for `inputPath`, or onto standard output when it names
  // none; or leaves an up-to-date output alone. `inputPath` is null for
  // standard input.
  //
  // Ends the run through the reporter when the output's or input's time
  // cannot be read, no backup can be made, the output cannot be created,
  // writing it fails, or reading the input fails. The output's name never
  // holds an incomplete text: it keeps what it held until the whole output
  // is written (a backup made before keeps the previous version). The input
  // file is never changed.
  void convertFile(platform::TextInput& input, char* inputPath, OutputJob& job);

  // The steps of convertFile, for a run that converts ahead of its
  // messages and commits in order; convertFile is made of them.
  //
  // The output path of `inputPath` under `job` (null: standard output), as
  // convertFile derives it; `tooLong` tells that reportTooLong() is due,
  // also for a path the host could not take for its length. No message, and
  // of the file system only takesLength().
  const char* deriveOutput(char* inputPath, OutputJob& job, bool& tooLong) const;
  [[noreturn]] void reportTooLong(const char* inputPath, const OutputJob& job);
  // What the overwrite policy asks of the file system about an output and
  // its input, asked in the order in which it decides.
  struct OutputState {
    bool exists = false;
    bool directory = false;
    std::optional<platform::EntryStatus> status;  // asked when up-to-date outputs are skipped
    std::optional<platform::FileTime> inputTime;  // asked when the test needs it
    // The policy leaves the output alone.
    bool upToDate() const;
  };
  // The questions, without a message and without ending the run; only calls
  // that may run alongside others. The input's time comes from `input`,
  // opened from `inputPath`, where it tells one.
  OutputState observeOutput(const char* outputPath, const char* inputPath,
                            const platform::TextInput* input = nullptr);
  // The directories, then the overwrite policy: the up-to-date test and the
  // backup, with their messages. False when the output is left alone as up
  // to date. The second form takes the answers asked before, which must
  // still hold: nothing done since may have touched the output's name.
  // `madeAhead`, if given: directories of the output that were made
  // before its turn (each a prefix of `outputPath` before one of its "\",
  // outermost first), which are reported as made where the run of one job
  // would make them, instead of being tried again.
  bool prepareOutput(const char* outputPath, const char* inputPath,
                     const std::vector<std::string>* madeAhead = nullptr);
  bool prepareOutput(const char* outputPath, const char* inputPath,
                     const OutputState& seen,
                     const std::vector<std::string>* madeAhead = nullptr);
  // After the progress line and the text: ends the run when reading the
  // input failed, else commits `out`, and ends it when that fails. Where
  // the name was given a file meanwhile by another program, which `out`
  // does not replace, the policy is applied to that file as to an existing
  // output of `inputPath`: `out` is dropped when it is up to date.
  void commitOutput(platform::OutputFile& out, bool readError,
                    const char* outputPath, const char* inputPath);
  // After the text went to standard output: ends the run when reading the
  // input failed (`readError`) or writing failed, naming a closed pipe.
  void checkStandardOutput(bool readError);

  // From now on an existing output that is one of `inputs` (null: none) is
  // refused before anything is renamed. `inputs` must outlive its use.
  void guardInputs(RunInputs* inputs) { inputs_ = inputs; }

  platform::FileSystem& files() const { return files_; }
  platform::TextOutput& standardOutput() const { return standardOutput_; }
  Reporter& report() const { return report_; }
  const RunProfile& profile() const { return profile_; }
  const WrapSettings& settings() const { return settings_; }

  // Tries to make every directory that `path` names in front of a "\",
  // outermost first, with a notice for each one made. Failure is the normal
  // answer for a directory that exists; a path too long for a program path
  // is left alone.
  void makeOutputDirectories(const char* path);

  // True when the output was modified no earlier than the input: a tie
  // counts as up to date. Ends the run when either time cannot be read.
  bool isUpToDate(const char* outputPath, const char* inputPath);

  // Rewrites the copy of an output path in `buffer` (room for
  // dospath::kBackupBufferSize bytes) to the first free name ending in .$AA,
  // .$AB, ... .$YY, replacing the last component's extension. Ends the run
  // when all 625 are taken.
  char* makeBackupName(char* buffer);

 private:
  void tryDirectories(const char* outputPath,
                      const std::vector<std::string>* madeAhead = nullptr);
  // The directories of `outputPath` count as tried.
  void noteTried(const char* outputPath);
  bool skipsUpToDate(const char* inputPath) const;
  bool applyPolicy(const char* outputPath, const char* inputPath, const OutputState& first);
  // After a backup: the file moved to `backup` is not older than the input,
  // as the output judged was.
  bool movedNewer(const OutputState& seen, const char* backup);
  // How often a step that another program's run got in the way of is
  // judged and tried again before the run ends as it would without one.
  static constexpr int kAttempts = 8;
  bool isNotOlder(const std::optional<platform::FileTime>& outputTime,
                  const char* inputPath);
  void convertToStandardOutput(platform::TextInput& input, const char* inputPath);

  platform::FileSystem& files_;
  platform::TextOutput& standardOutput_;
  Reporter& report_;
  const RunProfile& profile_;
  const WrapSettings& settings_;
  // The directory part of the output whose directories were tried last,
  // while that still tells which would fail.
  std::string triedDirectories_;
  bool triedValid_ = false;
  RunInputs* inputs_ = nullptr;
};

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_CONVERSION_JOB_H_
