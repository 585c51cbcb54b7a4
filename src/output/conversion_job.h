// The one road from an open input to its output: output name, directories,
// the overwrite policy, the progress line, the wrapper, and the check that
// the output is whole; split at the input's turn for a run that converts
// ahead of it.
#ifndef KESTRUNE_OUTPUT_CONVERSION_JOB_H_
#define KESTRUNE_OUTPUT_CONVERSION_JOB_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/output_job.h"
#include "output/output_name.h"
#include "output/run_profile.h"
#include "output/text_encodings.h"
#include "platform/file_system.h"
#include "platform/host_names.h"
#include "platform/scratch_output.h"
#include "platform/text_encoding.h"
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

// One input on its way from its path to its output. A run of one job
// derives it and commits it in its turn, converting as it commits
// (ConversionJob::convertFile). A run that converts ahead derives the
// inputs in list order, converts each ahead of its turn on any thread
// (convertAhead), and commits them in list order (commitInTurn): the
// messages, the files and the end are those of the run of one job.
struct InputConversion {
  // What converting ahead did, for the turn to use.
  enum class Ahead {
    kNothing,   // everything is done in its turn
    kUpToDate,  // the output looked up to date: nothing converted
    kStaged,    // converted into `staged`
    kScratch,   // converted into `scratch`: standard output, or no staging
    kChecked,   // a check: `changes` tells
    kUnreadable,  // not readable in the encoding asked: passed by in its turn
  };

  // Set by derive().
  std::string_view found;     // the path the input is opened by; empty for standard input
  bool standardInput = false;
  std::string path;           // the input's path as messages show it
  OutputPath output;
  const char* outputPattern = nullptr;  // the job's, for a path too long

  // Set by the run that orders the turns, before convertAhead: no output
  // still to be committed can touch this one's name, so what is found
  // there ahead holds in its turn.
  bool trusted = false;
  // Converted on its own (convertFile), not beside others: its stream may
  // take the threads of the job's settings.
  bool alone = false;

  // Set by convertAhead, read in its turn.
  Ahead ahead = Ahead::kNothing;
  // What the overwrite policy asked ahead; used in its turn where trusted.
  OutputState seen;
  std::unique_ptr<platform::OutputFile> staged;
  bool placed = false;  // `staged` was created for its name
  std::unique_ptr<platform::ScratchOutput> scratch;
  bool readError = false;
  // With encodings: the one the input was read in, the characters that the
  // output's lacks, and for a check whether the conversion changes the text.
  std::optional<platform::Encoding> encoding;
  std::uint64_t unmappable = 0;
  bool changes = false;
  std::uint16_t permissions = platform::FileSystem::kNewFilePermissions;

  // Null for standard input.
  const char* shownPath() const { return standardInput ? nullptr : path.c_str(); }
  // What convertAhead set, taken back, for a conversion to be done whole in
  // its turn.
  void clearAhead() {
    ahead = Ahead::kNothing;
    seen = {};
    staged.reset();
    placed = false;
    scratch.reset();
    readError = false;
    encoding.reset();
    unmappable = 0;
    changes = false;
  }
};

// What the run that orders the conversions does for one of them while it
// converts ahead of its turn: the steps that wait for other inputs.
class AheadTurn {
 public:
  // Whether the input has directories of its output to make ahead.
  virtual bool hasDirectories() const = 0;
  // Makes them, after those of earlier inputs that lie above them; called
  // once, before the output is staged. False when a directory of the output
  // may still be made by another input meanwhile: nothing found in it holds
  // for the turn, and nothing may be named there before it.
  virtual bool makeDirectories() = 0;
  // After makeDirectories: whether the output's directories are all there,
  // for the inputs after it whose outputs lie in them.
  virtual void directoriesFound(bool there) = 0;
  // Waits until the input may write its output; false when the run ends
  // meanwhile, and nothing is written.
  virtual bool awaitRoom() = 0;

 protected:
  ~AheadTurn() = default;
};

// What one thread that converts ahead has found of late, carried from one
// input to the next it converts.
struct AheadMemo {
  // The directory part of an output path that it found there last.
  std::string directory;
  // Whether the last output it looked for before making its directories
  // was there: in a run over outputs that are, most are up to date.
  bool outputsThere = true;
};

// What every conversion of a run uses. All of it is borrowed and must
// outlive the job.
//
// Threads: convertAhead() and observeOutput() may be called from several
// threads at once where the file system allows it; everything else on the
// one thread that decides the turns.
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
  // standard input. derive() and commitInTurn() of a conversion with
  // nothing done ahead.
  //
  // Ends the run through the reporter when the output's or input's time
  // cannot be read, no backup can be made, the output cannot be created,
  // writing it fails, or reading the input fails. The output's name never
  // holds an incomplete text: it keeps what it held until the whole output
  // is written (a backup made before keeps the previous version). The input
  // file is never changed.
  void convertFile(platform::TextInput& input, const char* inputPath, const OutputJob& job);

  // Starts `conversion` over for the input found at `inputPath` (null:
  // standard input; else it must outlive the conversion's use): its path as
  // shown and its output, as convertFile derives them. No message, and of
  // the file system only takesLength().
  void derive(InputConversion& conversion, const char* inputPath, const OutputJob& job) const;

  // Ahead of the input's turn, on any thread: converts `input`, opened
  // from conversion.found, into an output of its own under no name, or
  // finds its output up to date, asking only what may be asked alongside
  // other threads. No message and no decision: what it finds, its turn
  // uses where conversion.trusted says it still holds. Returns what it did
  // (also in conversion.ahead); kNothing when `turn` ends it first.
  InputConversion::Ahead convertAhead(InputConversion& conversion, platform::TextInput& input,
                                      AheadTurn& turn, AheadMemo& memo);

  // In the input's turn, on the thread that decides the turns: the
  // messages, the decisions and the commit, using what was done ahead.
  // `input` is the input opened for this turn, where nothing was done
  // ahead; else null, and it is opened again from conversion.found with
  // "read" and `inputOpenMode` where its text must be read once more.
  // `madeAhead`, if given: directories of the output that were made
  // before its turn (each a prefix of the output path before one of its
  // "\", outermost first), which are reported as made where the run of one
  // job would make them, instead of being tried again. Ends the run as
  // convertFile does.
  void commitInTurn(InputConversion& conversion, platform::TextInput* input,
                    std::uint16_t inputOpenMode,
                    const std::vector<std::string>* madeAhead = nullptr);

  // From now on the texts are read and written in `encodings` (null: as
  // the wrapper takes them, with the open modes of the profile). Where they
  // are, every output is opened in binary mode, standard output among them,
  // and the conversion writes the line ends. With a check, no output is
  // derived and none is written: each input whose text would change is
  // listed on standard output by its host name (`names`). Both must outlive
  // their use.
  void useEncodings(const TextEncodings* encodings, const platform::HostNames* names) {
    encodings_ = encodings;
    names_ = names;
  }
  // How many inputs a check has listed.
  std::uint64_t listed() const { return listed_; }

  // From now on an existing output that is one of `inputs` (null: none) is
  // refused before anything is renamed. `inputs` must outlive its use.
  void guardInputs(RunInputs* inputs) { inputs_ = inputs; }

  // Rewrites the copy of an output path in `buffer` (room for
  // dospath::kBackupBufferSize bytes) to the first free name ending in .$AA,
  // .$AB, ... .$YY, replacing the last component's extension. Ends the run
  // when all 625 are taken.
  char* makeBackupName(char* buffer);

 private:
  [[noreturn]] void reportTooLong(const InputConversion& conversion);
  // With encodings: `input` read through its decoding, which is started
  // (and the encoding taken set in `conversion`); null without, or where
  // the input is not readable in the encoding asked (`unreadable` set).
  std::unique_ptr<platform::DecodingInput> startDecoding(platform::TextInput& input,
                                                         InputConversion& conversion,
                                                         bool& unreadable) const;
  // Wraps the text onto `output`: read from `decoded` where there is one,
  // else from `input`; encoded where the run has encodings, counting in
  // `conversion` what the output's encoding lacks.
  void writeText(platform::TextInput& input, platform::DecodingInput* decoded,
                 platform::TextOutput& output, InputConversion& conversion) const;
  // A check: whether the conversion would change the text of `decoded`.
  bool changesText(platform::DecodingInput& decoded, const InputConversion& conversion) const;
  // The wrapper's settings for `conversion`: the stream's threads and the
  // notation markers are taken only by an input converted on its own; the
  // others run beside each other on the list's threads.
  WrapSettings wrapSettings(const InputConversion& conversion) const;
  // The progress line, naming the encoding where it was decided per input.
  void progress(const InputConversion& conversion, const char* outputPath);
  // After the text: the notice of characters that the output lacks, or
  // for a check the listing of an input that would change.
  void afterText(const InputConversion& conversion);
  // The questions, without a message and without ending the run; only calls
  // that may run alongside others. The input's time comes from `input`,
  // opened from `inputPath`, where it tells one.
  OutputState observeOutput(const char* outputPath, const char* inputPath,
                            const platform::TextInput* input = nullptr);
  // The directories, then the overwrite policy: the up-to-date test and the
  // backup, with their messages. False when the output is left alone as up
  // to date. The second form takes the answers asked before, which must
  // still hold: nothing done since may have touched the output's name.
  bool prepareOutput(const char* outputPath, const char* inputPath,
                     const std::vector<std::string>* madeAhead);
  bool prepareOutput(const char* outputPath, const char* inputPath,
                     const OutputState& seen,
                     const std::vector<std::string>* madeAhead);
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
  // Whether the directory of `outputPath`, as written, is there. A run
  // removes no directory, so one seen there before (`seen`, the last) is
  // there still: the outputs of a folder need one question.
  bool directoryThere(const char* outputPath, std::string& seen);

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
  const TextEncodings* encodings_ = nullptr;
  const platform::HostNames* names_ = nullptr;
  std::uint64_t listed_ = 0;
};

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_CONVERSION_JOB_H_
