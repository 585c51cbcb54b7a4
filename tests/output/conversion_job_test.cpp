/*
 * Runs ConversionJob against an in-memory file system and in-memory streams, then checks what a
 * user would find: file contents and names, the exact bytes of the error stream, and how the run
 * ended. ConversionBench owns the job with everything it borrows. Its two convert functions build
 * an OutputJob and run it through outcome(), which turns a FatalError into text such as "fatal 2".
 * File ages decide much of the behaviour, so the order of addFile() and tick() calls is part of
 * each set-up. Tests of one scenario share the fixture, while most table tests build a new bench
 * per case so that no file or message carries over.
 */
#include "output/conversion_job.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/tool_profile.h"
#include "dospath/path_limits.h"
#include "output/run_profile.h"
#include "platform/text_stream.h"
#include "report/fatal.h"
#include "report/reporter.h"
#include "support/fake_file_system.h"
#include "support/memory_streams.h"
#include "support/process_runner.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::StringInput;
using testing::StringOutput;

// The lines the job writes, as a user reads them, turned into the program's
// bytes by iconv rather than by the program's own literals. The paths here
// are ASCII, which reads the same in UTF-8 and in Shift-JIS.
std::string shiftJisLines(const std::string& utf8) {
  // Expected texts are written with a plain "\n"; crlf() turns it into the "\r\n" that the job
  // puts on the error stream. Strings compared without this helper must spell out "\r\n"
  // themselves.
  return testing::crlf(testing::toShiftJis(utf8));
}
std::string notRenewed(const std::string& path) {
  return path + " は更新しません。 The file " + path + " is not to be renewed.\n";
}
// Expected once for each backup, ahead of the progress line, because the old output is moved away
// before the conversion starts.
std::string renamed(const std::string& path, const std::string& backup) {
  return "従前のファイル " + path + " は " + backup + " と名を変えました。 Older file " +
         path + " has been renamed as " + backup + ".\n";
}
std::string directoryMade(const std::string& directory) {
  return "ディレクトリ " + directory + " を作りました。 Directory " + directory +
         " is made.\n";
}
std::string cantMake(const std::string& path) {
  return "ファイル " + path + " が作れません。 File " + path +
         " isn't been able to make.\n";
}
// Goes with status 10 in the tests below, whereas a failed backup or an output that can't be made
// goes with status 2.
const char kDiskError[] = "ディスクが途中でおかしくなりました。 Disk error.\n";
const char kCantBackUp[] = "バックアップファイルが作れません。 Can't bak up.\n";

// Everything a conversion job works with, in memory, with the profile this
// tool runs with. The job borrows the profile, so a test may change it.
class ConversionBench {
 public:
  // The progress test reads the error stream in the middle of a run, so a line must not wait in a
  // buffer until the job is done.
  ConversionBench() { error_.setWriteThrough(true); }

  // Converts the fake's file at `inputPath` as the target `target` with the
  // output pattern `pattern` (empty: none). Returns "returned", or how the
  // run ended: "fatal " and the status.
  std::string convert(std::string target, std::string inputPath, std::string pattern) {
    // The strings move into members first, because the job is given a view of the pattern and a
    // pointer to the input path. Both must stay valid for the whole conversion.
    target_ = std::move(target);
    input_ = std::move(inputPath);
    pattern_ = std::move(pattern);
    const OutputJob job(target_, patternOrNone());
    // A path that the fake can't open gets an answer of its own, so a slip in a test's set-up
    // isn't taken for a result of the job.
    const std::unique_ptr<platform::TextInput> in = fs_.openInput(input_, 0);
    if (in == nullptr) return "no input";
    return outcome([&] { job_.convertFile(*in, input_.c_str(), job); });
  }

  // Same for standard input with the given bytes.
  std::string convertStandardInput(std::string input, std::string pattern) {
    // No target and a null input path are what mark standard input for the job.
    pattern_ = std::move(pattern);
    const OutputJob job(std::nullopt, patternOrNone());
    StringInput in(std::move(input));
    return outcome([&] { job_.convertFile(in, nullptr, job); });
  }

  // An empty pattern means no pattern at all, so these helpers can't pass the job an empty one.
  // The view points into pattern_ and is good only until the next conversion replaces that string.
  std::optional<std::string_view> patternOrNone() const {
    if (pattern_.empty()) return std::nullopt;
    return pattern_;
  }

  template <typename Call>
  static std::string outcome(Call call) {
    // Only FatalError is turned into text. Another exception passes through to the test framework
    // and fails the test there.
    try {
      call();
    } catch (const FatalError& e) {
      return "fatal " + std::to_string(e.status);
    }
    return "returned";
  }

  // The order of these members matters: they are initialised from top to bottom, and report_ needs
  // error_, while job_ needs the file system, output, reporter, profile and settings above it.
  FakeFileSystem fs_;
  StringOutput output_;
  StringOutput error_;
  Reporter report_{error_};
  RunProfile profile_ = toolProfile();
  WrapSettings settings_;
  ConversionJob job_{fs_, output_, report_, profile_, settings_};
  std::string target_, input_, pattern_;
};

// TEST_F makes a new object for each test, so files and messages don't leak between tests. The
// bench is a class of its own so that plain TEST loops can make one per case.
class ConversionJobTest : public ::testing::Test, public ConversionBench {};

TEST_F(ConversionJobTest, NewOutputIsWrittenBesideTheInput) {
  fs_.addFile("doc\\a.txt", "abc\r\n");
  EXPECT_EQ("returned", convert("doc\\*.txt", "doc\\a.txt", "*.ke"));
  EXPECT_EQ("abc\r\n", fs_.contents("DOC\\A.KE").value_or("missing"));
  // Created with the derived, upper-case name beside the stored input.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "A.KE"}), fs_.names("doc"));
  // Both ends are shown in upper case although the input is stored as a.txt. The line is pure
  // ASCII, so it is compared without conversion to Shift-JIS.
  EXPECT_EQ("from DOC\\A.TXT to DOC\\A.KE\r\n", error_.str());
}

// An input whose first read notes what the error stream held by then.
class WatchedInput final : public platform::TextInput {
 public:
  // Keeps a reference to the error stream, which must therefore outlive this input.
  WatchedInput(std::string bytes, const StringOutput& error)
      : bytes_(std::move(bytes)), error_(error) {}
  // Empty until the first read.
  std::string errorAtFirstRead;

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    // Noted on the first read alone. A later read, such as the one that finds the end, would
    // otherwise replace the note with a later state of the stream.
    if (!read_) errorAtFirstRead = error_.bytes();
    read_ = true;
    // Never copies past the stored bytes. With "abc\n" and a large buffer the first read gives 4
    // and the next gives 0, which is the end of the input.
    const std::size_t n = std::min(size, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  bool read_ = false;
  const StringOutput& error_;
};

TEST(ConversionJobProgressTest, ProgressLineNamesBothEndsAndComesBeforeTheReading) {
  struct Case {
    const char* name;
    const char* inputPath;  // null: standard input
    const char* pattern;    // null: none
    const char* outputFile; // null: standard output
    std::string progress;
  };
  // The line is made of two optional halves, "from X" and " to Y". A half is left out when that
  // end is a standard stream, which is why " to OUT.TXT" starts with a blank and two standard
  // streams leave an empty line.
  const Case kCases[] = {
      {"a file to a file", "DOC\\A.TXT", "*.KE", "DOC\\A.KE",
       "from DOC\\A.TXT to DOC\\A.KE\r\n"},
      {"a file to standard output", "DOC\\A.TXT", nullptr, nullptr, "from DOC\\A.TXT\r\n"},
      {"standard input to a file", nullptr, "OUT.TXT", "OUT.TXT", " to OUT.TXT\r\n"},
      {"standard input to standard output", nullptr, nullptr, nullptr, "\r\n"},
      {"standard input under a wildcard pattern", nullptr, "*.KE", nullptr, "\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionBench bench;
    // The directory must exist beforehand. Otherwise the job would make it and report that, and
    // the error stream would hold more than the progress line.
    bench.fs_.addDirectory("DOC");
    // Named locals rather than temporaries, because the OutputJob is built from views of them and
    // is used further down.
    std::string target = "DOC\\*.TXT";
    std::string input = c.inputPath != nullptr ? c.inputPath : "";
    std::string pattern = c.pattern != nullptr ? c.pattern : "";
    const OutputJob job(c.inputPath != nullptr ? std::optional<std::string_view>(target)
                                               : std::nullopt,
                        c.pattern != nullptr ? std::optional<std::string_view>(pattern)
                                             : std::nullopt);
    WatchedInput in("abc\n", bench.error_);
    EXPECT_EQ("returned", ConversionBench::outcome([&] {
                bench.job_.convertFile(in, c.inputPath != nullptr ? input.c_str() : nullptr,
                                       job);
              }));
    // The line is on its way before the wrapper reads anything, and it is
    // all that reaches the error stream.
    EXPECT_EQ(c.progress, in.errorAtFirstRead);
    EXPECT_EQ(c.progress, bench.error_.str());
    if (c.outputFile != nullptr) {
      EXPECT_EQ("abc\r\n", bench.fs_.contents(c.outputFile).value_or("missing"));
      EXPECT_EQ("", bench.output_.str());
    } else {
      EXPECT_EQ("abc\r\n", bench.output_.str());
    }
  }
}

// Bit 1 of the policy asks for backups and bit 2 for skipping up-to-date outputs. Skipping is
// decided first: with policy 3 and a newer output, nothing is written and no backup is made
// either.
TEST(ConversionJobPolicyTest, OverwritePolicyDecidesBetweenSkipBackupAndOverwrite) {
  struct Case {
    const char* name;
    std::uint16_t policy;
    bool outputIsNewer;
    std::string expectedOutput;  // contents of DOC\A.KE afterwards
    bool backupMade;
    bool skipped;
  };
  const Case kCases[] = {
      {"both bits, older output: backed up and replaced", 3, false, "new\r\n", true, false},
      {"both bits, newer output: left alone", 3, true, "old", false, true},
      {"backup only, newer output: backed up all the same", 1, true, "new\r\n", true, false},
      {"skip only, older output: overwritten without backup", 2, false, "new\r\n", false, false},
      {"skip only, newer output: left alone", 2, true, "old", false, true},
      {"no bits: overwritten silently", 0, true, "new\r\n", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionBench bench;
    FakeFileSystem& fs = bench.fs_;
    bench.profile_.overwritePolicy = c.policy;
    // The fake dates a file by its own clock, which tick() moves on, so the file added after the
    // tick is the newer one.
    if (c.outputIsNewer) {
      fs.addFile("DOC\\A.TXT", "new\r\n");
      fs.tick();
      fs.addFile("DOC\\A.KE", "old");
    } else {
      fs.addFile("DOC\\A.KE", "old");
      fs.tick();
      fs.addFile("DOC\\A.TXT", "new\r\n");
    }
    EXPECT_EQ("returned", bench.convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
    EXPECT_EQ(c.expectedOutput, fs.contents("DOC\\A.KE").value_or("missing"));
    EXPECT_EQ(c.backupMade, fs.contents("DOC\\A.$AA").has_value());
    if (c.backupMade) {
      EXPECT_EQ("old", *fs.contents("DOC\\A.$AA"));
    }
    const std::string progress = "from DOC\\A.TXT to DOC\\A.KE\n";
    // A skipped input leaves only the "not renewed" line, with no progress line. A backup is
    // reported before the progress line.
    const std::string expected =
        c.skipped ? notRenewed("DOC\\A.KE")
                  : (c.backupMade ? renamed("DOC\\A.KE", "DOC\\A.$AA") : "") + progress;
    EXPECT_EQ(shiftJisLines(expected), bench.error_.str());
  }
}

// An input dated ahead of the clock is named where its output is judged by
// the times, which are compared as for any input.
TEST(ConversionJobClockTest, InputAheadOfTheClockIsNamedWhereItsOutputIsJudged) {
  struct Case {
    const char* name;
    std::uint16_t policy;
    const char* output;          // contents of DOC\A.KE before; null: none
    std::int64_t inputAhead;     // seconds after the clock, the input
    std::int64_t outputAhead;    // and the output
    bool noticed;
    std::string after;           // the messages after the notice
  };
  const std::string progress = "from DOC\\A.TXT to DOC\\A.KE\n";
  const std::string backedUp = renamed("DOC\\A.KE", "DOC\\A.$AA") + progress;
  // The notice needs both the skip bit and an existing output, since only then are times compared.
  // It changes nothing in the decision: with the input 60 seconds ahead and the output 120, the
  // output is still the newer one and is left alone.
  const Case kCases[] = {
      {"older output: backed up and written", 3, "old", 60, 0, true, backedUp},
      {"output later still: left alone", 3, "old", 60, 120, true, notRenewed("DOC\\A.KE")},
      {"an input at the clock is not ahead", 3, "old", 0, -1, false, backedUp},
      {"no output: nothing is judged", 3, nullptr, 60, 0, false, progress},
      {"backups without the test of times", 1, "old", 60, 0, false, backedUp},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionBench bench;
    FakeFileSystem& fs = bench.fs_;
    bench.profile_.overwritePolicy = c.policy;
    fs.addFile("DOC\\A.TXT", "new\r\n");
    // Both times are set relative to the fake's own clock, so the cases don't depend on when the
    // test runs.
    const std::int64_t now = fs.now()->seconds;
    fs.setTime("DOC\\A.TXT", {now + c.inputAhead, 0});
    if (c.output != nullptr) {
      fs.addFile("DOC\\A.KE", c.output);
      fs.setTime("DOC\\A.KE", {now + c.outputAhead, 0});
    }
    EXPECT_EQ("returned", bench.convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
    const std::string notice =
        "ファイル DOC\\A.TXT の日付は時計より先です。 File DOC\\A.TXT is dated ahead "
        "of the clock.\n";
    EXPECT_EQ(shiftJisLines((c.noticed ? notice : "") + c.after), bench.error_.str());
    // The notice also leaves a mark in the reporter. A rename or progress line alone doesn't, as
    // the unnoticed cases show.
    EXPECT_EQ(c.noticed, bench.report_.passedBySome());
  }
}

// An output is replaced only if the input is strictly newer. In the second half one tick before
// the edit is enough to turn the same pair from "up to date" into "back up and write".
TEST_F(ConversionJobTest, EqualTimesCountAsUpToDate) {
  fs_.addFile("DOC\\A.TXT", "text");
  fs_.addFile("DOC\\A.KE", "wrapped");  // same tick as the input
  EXPECT_EQ("returned", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ("wrapped", *fs_.contents("DOC\\A.KE"));
  EXPECT_EQ(shiftJisLines(notRenewed("DOC\\A.KE")), error_.str());
  fs_.tick();
  fs_.addFile("DOC\\A.TXT", "edited");
  EXPECT_EQ("returned", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ("edited\r\n", *fs_.contents("DOC\\A.KE"));
  EXPECT_EQ("wrapped", *fs_.contents("DOC\\A.$AA"));
}

// The pattern *.TXT turns DOC\A.TXT into itself, here stored in lower case. Writing would destroy
// the text being read, so the test also checks that no backup or second file appears.
TEST_F(ConversionJobTest, OutputThatNamesItsInputIsLeftAlone) {
  fs_.addFile("doc\\a.txt", "some text\r\n");
  EXPECT_EQ("returned", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.TXT"));
  EXPECT_EQ("some text\r\n", *fs_.contents("doc\\a.txt"));
  EXPECT_EQ((std::vector<std::string>{"a.txt"}), fs_.names("doc"));
  EXPECT_EQ(shiftJisLines(notRenewed("DOC\\A.TXT")), error_.str());
}

// Both letters of the extension run from A to Y, which gives 25 * 25 = 625 names, from $AA to $YY.
TEST_F(ConversionJobTest, BackupTakesTheFirstFreeNameAndFailsWhenAllAreTaken) {
  fs_.addFile("DOC\\A.KE", "old");
  for (char second = 'A'; second <= 'Y'; ++second) {
    fs_.addFile(std::string("DOC\\A.$A") + second, "taken");
  }
  char buffer[dospath::kBackupBufferSize] = "DOC\\A.KE";
  // The loop above took $AA to $AY, so the second letter starts again at A and the first moves on
  // to B. $AZ is not tried.
  EXPECT_STREQ("DOC\\A.$BA", job_.makeBackupName(buffer));

  for (char first = 'B'; first <= 'Y'; ++first) {
    for (char second = 'A'; second <= 'Y'; ++second) {
      fs_.addFile(std::string("DOC\\A.$") + first + second, "taken");
    }
  }
  // Makes the input newer than the output; otherwise the job would skip it and never look for a
  // backup name.
  fs_.tick();
  fs_.addFile("DOC\\A.TXT", "new");
  EXPECT_EQ("fatal 2", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ("old", *fs_.contents("DOC\\A.KE"));
  // No progress line, because the run ends before the conversion starts. The old output keeps its
  // name and contents.
  EXPECT_EQ(shiftJisLines(kCantBackUp), error_.str());
}

TEST_F(ConversionJobTest, BackupReplacesOnlyTheExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* backup;
  };
  // The fake holds no files here, so $AA is free in each case and only the cutting of the name is
  // tested. A name without an extension grows: OUT has 3 characters, OUT.$AA has 7.
  const Case kCases[] = {
      {"DOC\\A.KE", "DOC\\A.$AA"},
      {"README.", "README.$AA"},
      {"OUT", "OUT.$AA"},
      // A "." in a directory name is not the file's extension.
      {"DIR.X\\OUT", "DIR.X\\OUT.$AA"},
      {"A.B.C", "A.B.$AA"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    // Filled anew for each case, since makeBackupName() takes a writable buffer, which needs room
    // for a longer name than the one passed in.
    char buffer[dospath::kBackupBufferSize];
    std::strcpy(buffer, c.path);
    EXPECT_STREQ(c.backup, job_.makeBackupName(buffer));
  }
}

TEST_F(ConversionJobTest, MissingDirectoriesAreMadeOutermostFirst) {
  fs_.addFile("DOC\\SUB\\A.TXT", "x");
  fs_.addDirectory("OTHER");
  EXPECT_EQ("returned", convert("DOC\\*.TXT", "DOC\\SUB\\A.TXT", "OUT\\*.KE"));
  EXPECT_EQ((std::vector<std::string>{"DOC\\OUT", "DOC\\OUT\\SUB"}), fs_.directoriesMade);
  EXPECT_EQ(shiftJisLines(directoryMade("DOC\\OUT") + directoryMade("DOC\\OUT\\SUB") +
                          "from DOC\\SUB\\A.TXT to DOC\\OUT\\SUB\\A.KE\n"),
            error_.str());
  EXPECT_TRUE(fs_.contents("DOC\\OUT\\SUB\\A.KE").has_value());
}

TEST_F(ConversionJobTest, DirectoryPrefixesThatCannotBeMadeFailSilently) {
  // An empty first prefix, a drive, and a name with a 0x5C trail byte: the
  // 0x5C inside "ソ" (0x83 0x5C) does not split the path.
  for (const char* pattern : {"\\OUT\\A.KE", "C:\\OUT2\\A.KE", "\x83\x5C\\A.KE"}) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ("returned", convertStandardInput("x\n", pattern));
    EXPECT_EQ("x\r\n", fs_.contents(pattern).value_or("missing"));
  }
  // One directory for each pattern. The empty prefix and the bare "C:" leave no trace here or in
  // the outcome, and the two-byte name is made whole.
  EXPECT_EQ((std::vector<std::string>{"\\OUT", "C:\\OUT2", "\x83\x5C"}), fs_.directoriesMade);
  // A path too long for the host makes no directory before it ends the run.
  EXPECT_NE("returned", convertStandardInput("x\n", std::string(4095, 'A') + "\\B"));
  // Still the three from the loop: the last path has 4095 + 2 = 4097 bytes and is refused before
  // its directory is made.
  EXPECT_EQ(3u, fs_.directoriesMade.size());
}

// The bench turns the empty pattern into none, so the text goes to standard output and no file or
// directory appears beside the input.
TEST_F(ConversionJobTest, NoOutputPatternWritesStandardOutputAndTouchesNothing) {
  fs_.addFile("DOC\\A.TXT", "abc\n");
  EXPECT_EQ("returned", convert("DOC\\*.TXT", "DOC\\A.TXT", ""));
  EXPECT_EQ("abc\r\n", output_.str());
  EXPECT_EQ("from DOC\\A.TXT\r\n", error_.str());
  EXPECT_TRUE(fs_.directoriesMade.empty());
  EXPECT_EQ((std::vector<std::string>{"A.TXT"}), fs_.names("DOC"));
}

TEST_F(ConversionJobTest, FailedWriteRemovesThePartialOutputAndKeepsTheBackup) {
  fs_.addFile("DOC\\A.KE", "previous");
  fs_.tick();
  // Far longer than the 1000 given to failWritesTo() below, so the failure comes while the output
  // is being written.
  fs_.addFile("DOC\\A.TXT", std::string(200000, 'x'));
  fs_.failWritesTo("DOC\\A.KE", 1000);
  EXPECT_EQ("fatal 2", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_FALSE(fs_.contents("DOC\\A.KE").has_value());
  // The backup isn't renamed back after the failure. It is now the only copy of the older output,
  // so it must survive the clean-up.
  EXPECT_EQ("previous", *fs_.contents("DOC\\A.$AA"));
  EXPECT_EQ(200000u, fs_.contents("DOC\\A.TXT")->size());
  EXPECT_EQ(shiftJisLines(renamed("DOC\\A.KE", "DOC\\A.$AA") +
                          "from DOC\\A.TXT to DOC\\A.KE\n" + cantMake("DOC\\A.KE")),
            error_.str());
}

TEST_F(ConversionJobTest, FailedReadRemovesThePartialOutput) {
  fs_.addFile("DOC\\A.TXT", "abc\r\n");
  fs_.failReadsOf("DOC\\A.TXT");
  // A failed read ends with status 10, unlike the failed write to a named file above, which ends
  // with 2. The partial output is removed in both cases.
  EXPECT_EQ("fatal 10", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_FALSE(fs_.contents("DOC\\A.KE").has_value());
  EXPECT_EQ(shiftJisLines(std::string("from DOC\\A.TXT to DOC\\A.KE\n") + kDiskError),
            error_.str());
}

TEST_F(ConversionJobTest, FailedReadOrWriteOnStandardOutputIsADiskError) {
  struct Case {
    const char* name;
    bool readFails;
    std::size_t outputAccepts;
  };
  // The cast of -1 gives the largest size_t, so standard output has no practical limit in the
  // first case. In the second it takes 2 bytes, fewer than the 5 of "abc\r\n".
  const Case kCases[] = {
      {"the input fails", true, static_cast<std::size_t>(-1)},
      {"standard output fails", false, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Set up by hand instead of using the bench, because the limit of the output stream is a
    // constructor argument.
    FakeFileSystem fs;
    StringOutput output(true, c.outputAccepts);
    StringOutput error;
    error.setWriteThrough(true);
    Reporter report(error);
    const RunProfile profile = toolProfile();
    const WrapSettings settings;
    ConversionJob job(fs, output, report, profile, settings);
    StringInput in("abc\n");
    if (c.readFails) in.failAtEnd();
    OutputJob noPattern;
    EXPECT_EQ("fatal 10",
              ConversionBench::outcome([&] { job.convertFile(in, nullptr, noPattern); }));
    // The lone "\n" is the progress line of a run between the two standard streams; it is out
    // before the failure shows.
    EXPECT_EQ(shiftJisLines(std::string("\n") + kDiskError), error.str());
  }
}

// If the times can't be read, the job can't tell whether the output is up to date. It stops before
// it renames or writes anything, so the old output is intact.
TEST_F(ConversionJobTest, UnreadableTimesAreADiskError) {
  fs_.addFile("DOC\\A.KE", "old");
  fs_.addFile("DOC\\A.TXT", "new");
  fs_.failModificationTime("DOC\\A.KE");
  EXPECT_EQ("fatal 10", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ("old", *fs_.contents("DOC\\A.KE"));
  EXPECT_EQ(shiftJisLines(kDiskError), error_.str());
}

TEST_F(ConversionJobTest, OutputThatCannotBeCreatedIsFatal) {
  fs_.addFile("DOC\\A.TXT", "new");
  fs_.addDirectory("DOC\\A.KE");  // a directory where the output should go
  // With no policy bits there is neither a comparison of times nor a backup, so the refusal can't
  // come from either of them.
  profile_.overwritePolicy = 0;
  EXPECT_EQ("fatal 2", convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ(shiftJisLines(cantMake("DOC\\A.KE")), error_.str());
}

// Whatever the policy and the times, a directory where the output should go
// is refused before anything is moved: it is no older output to back up
// and no up-to-date one to leave alone.
TEST(ConversionJobDirectoryTest, DirectoryOfTheOutputsNameIsRefusedAndNeverRenamed) {
  struct Case {
    const char* name;
    std::uint16_t policy;
    bool directoryIsNewer;
    bool standardInput;
  };
  const Case kCases[] = {
      {"policy 3, older directory", 3, false, false},
      {"policy 3, newer directory", 3, true, false},
      {"backups only", kBackupExisting, true, false},
      {"skips only", kSkipUpToDate, true, false},
      {"no policy", 0, false, false},
      {"standard input into a named file", 3, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionBench bench;
    bench.profile_.overwritePolicy = c.policy;
    // The directory is made either before or after the input, with a tick on each side of it, so
    // it is clearly older or clearly newer. INNER shows afterwards that the directory was neither
    // moved nor emptied.
    if (!c.directoryIsNewer) bench.fs_.addDirectory("DOC\\A.KE\\INNER");
    bench.fs_.tick();
    bench.fs_.addFile("DOC\\A.TXT", "new");
    bench.fs_.tick();
    if (c.directoryIsNewer) bench.fs_.addDirectory("DOC\\A.KE\\INNER");
    const std::string outcome =
        c.standardInput ? bench.convertStandardInput("abc\n", "doc\\a.ke")
                        : bench.convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE");
    EXPECT_EQ("fatal 2", outcome);
    EXPECT_EQ(shiftJisLines(cantMake("DOC\\A.KE")), bench.error_.str());
    EXPECT_EQ((std::vector<std::string>{"INNER"}), bench.fs_.names("DOC\\A.KE"));
    EXPECT_FALSE(bench.fs_.exists("DOC\\A.$AA"));
  }
}

// As cp gives a copy: the input's bits less the umask; standard input's
// output is a new file, 0666 less the umask. A replaced output takes the new
// bits, not those of its older version.
TEST(ConversionJobModeTest, OutputTakesTheInputsPermissionsLessTheUmask) {
  struct Case {
    const char* name;
    std::uint16_t inputBits;  // 0: standard input
    std::uint16_t umask;
    std::uint16_t outputBits;
  };
  // The output bits are the input bits with those of the umask cleared: 0666 under 027 gives 0640.
  // Standard input has no bits of its own and starts from 0666, so 022 gives 0644 and 077 gives
  // 0600.
  const Case kCases[] = {
      {"private text stays private", 0600, 022, 0600},
      {"group-readable", 0640, 022, 0640},
      {"executable bits pass", 0755, 022, 0755},
      {"the umask takes bits off", 0666, 027, 0640},
      {"a read-only input gives a read-only output", 0444, 022, 0444},
      {"standard input", 0, 022, 0644},
      {"standard input under a strict umask", 0, 077, 0600},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ConversionBench bench;
    bench.fs_.setUmask(c.umask);
    bench.fs_.addFile("DOC\\A.KE", "older output");
    // Wider than most expected results, so bits wrongly kept from the older output would show.
    bench.fs_.setPermissions("DOC\\A.KE", 0666);
    bench.fs_.tick();
    bench.fs_.addFile("DOC\\A.TXT", "text\n");
    if (c.inputBits != 0) bench.fs_.setPermissions("DOC\\A.TXT", c.inputBits);
    const std::string outcome =
        c.inputBits == 0 ? bench.convertStandardInput("text\n", "doc\\a.ke")
                         : bench.convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE");
    // Stops the whole test on failure, since the permissions of an output that wasn't written
    // would say nothing.
    ASSERT_EQ("returned", outcome);
    EXPECT_EQ(c.outputBits, bench.fs_.permissions("DOC\\A.KE"));
    // The backup is the old file under a new name, so it keeps its 0666 whatever the umask.
    EXPECT_EQ(0666, bench.fs_.permissions("DOC\\A.$AA"));
  }
}

TEST_F(ConversionJobTest, OutputPathOverItsLimitEndsTheRunNamingItsInput) {
  fs_.addFile("DOC\\A.TXT", "abc\n");
  // Grows by 200 characters a turn, 199 letters and a separator, and stops at 21 turns with 4200.
  // Each single name stays short, so it is the whole path that is too long.
  std::string directories;
  while (directories.size() < 4100) directories += std::string(199, 'D') + "\\";
  EXPECT_EQ("fatal -1",
            convert("DOC\\*.TXT", "DOC\\A.TXT", directories + "*.KE"));
  EXPECT_EQ(shiftJisLines("ファイル DOC\\A.TXT の出力先のパスが長すぎます。 The output path "
                          "for DOC\\A.TXT is too long.\n"),
            error_.str());
  // The length is checked before any directory is made, so a refused path leaves nothing behind,
  // and no progress line either.
  EXPECT_TRUE(fs_.directoriesMade.empty());
  EXPECT_EQ((std::vector<std::string>{"A.TXT"}), fs_.names("DOC"));
}

TEST_F(ConversionJobTest, StandardInputGoesToAPatternThatNamesAFile) {
  fs_.addFile("OUT\\NOTE.TXT", "old");
  fs_.tick();
  EXPECT_EQ("returned", convertStandardInput("abc\n", "out\\note.txt"));
  // Standard input counts as newer: the existing output is backed up.
  EXPECT_EQ("abc\r\n", *fs_.contents("OUT\\NOTE.TXT"));
  EXPECT_EQ("old", *fs_.contents("OUT\\NOTE.$AA"));
  // The pattern was typed in lower case, but the messages show the folded name. The progress line
  // has no "from" half because the input has no path.
  EXPECT_EQ(shiftJisLines(renamed("OUT\\NOTE.TXT", "OUT\\NOTE.$AA") + " to OUT\\NOTE.TXT\n"),
            error_.str());
  EXPECT_EQ("", output_.str());
}

// A wildcard needs an input name to fill it, and standard input has none. The pattern is passed
// over without an error.
TEST_F(ConversionJobTest, StandardInputStaysOnStandardOutputForAWildcardPattern) {
  EXPECT_EQ("returned", convertStandardInput("abc\n", "*.ke"));
  EXPECT_EQ("abc\r\n", output_.str());
  EXPECT_EQ("\r\n", error_.str());
  EXPECT_TRUE(fs_.directoriesMade.empty());
}

TEST_F(ConversionJobTest, SettingsReachTheWrapper) {
  // Changed after the job was built, so this also checks that the job reads the bench's settings
  // when it converts and not a copy made earlier. At width 4 the eight letters break into two
  // lines.
  settings_.lineWidth = 4;
  EXPECT_EQ("returned", convertStandardInput("abcdefgh\n", ""));
  EXPECT_EQ("abcd\r\nefgh\r\n", output_.str());
}

}  // namespace
}  // namespace kestrune
