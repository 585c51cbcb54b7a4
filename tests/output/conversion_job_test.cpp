#include "output/conversion_job.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/fatal.h"
#include "app/messages.h"
#include "app/run_profile.h"
#include "platform/text_stream.h"
#include "support/fake_file_system.h"
#include "support/process_runner.h"
#include "support/standard_streams_capture.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::ScopedFileSystem;
using testing::StandardStreamsCapture;

std::string str(std::string_view s) { return std::string(s); }

// The profile this tool runs with, with a chosen overwrite policy.
class ConversionJobTest : public ::testing::Test {
 protected:
  ConversionJobTest() : scoped_(fs_) {
    activeProfile = toolProfile();
    wrapSettings = WrapSettings{};
  }
  ~ConversionJobTest() override { activeProfile = RunProfile{}; }

  // Converts the fake's file at `inputPath` as the target `target` with the
  // output pattern `pattern` (empty: none). Returns the status, or the
  // fatal code negated minus 1000 when the run ended.
  int convert(std::string target, std::string inputPath, std::string pattern) {
    target_ = std::move(target);
    input_ = std::move(inputPath);
    pattern_ = std::move(pattern);
    OutputJob job;
    job.targetName = target_.data();
    job.outputPattern = pattern_.empty() ? nullptr : pattern_.data();
    auto in = fs_.openInput(input_, 0);
    if (in == nullptr) return -9999;
    try {
      return convertFile(*in, input_.data(), job);
    } catch (const FatalError& e) {
      return -1000 - e.code;
    }
  }

  // Same for standard input with the given bytes.
  int convertStandardInput(std::string input, std::string pattern) {
    pattern_ = std::move(pattern);
    OutputJob job;
    job.outputPattern = pattern_.empty() ? nullptr : pattern_.data();
    platform::StringInput in(std::move(input));
    try {
      return convertFile(in, nullptr, job);
    } catch (const FatalError& e) {
      return -1000 - e.code;
    }
  }

  FakeFileSystem fs_;
  ScopedFileSystem scoped_;
  StandardStreamsCapture streams_;
  std::string target_, input_, pattern_;
};

TEST_F(ConversionJobTest, NewOutputIsWrittenBesideTheInput) {
  fs_.addFile("doc\\a.txt", "abc\r\n");
  EXPECT_EQ(0, convert("doc\\*.txt", "doc\\a.txt", "*.ke"));
  EXPECT_EQ("abc\r\n", fs_.contents("DOC\\A.KE").value_or("missing"));
  // Created with the derived, upper-case name beside the stored input.
  EXPECT_EQ((std::vector<std::string>{"a.txt", "A.KE"}), fs_.names("doc"));
  EXPECT_EQ("from DOC\\A.TXT to DOC\\A.KE\r\n", streams_.error());
}

TEST_F(ConversionJobTest, OverwritePolicyDecidesBetweenSkipBackupAndOverwrite) {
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
    FakeFileSystem fs;
    ScopedFileSystem scoped(fs);
    StandardStreamsCapture streams;
    activeProfile.overwritePolicy = c.policy;
    if (c.outputIsNewer) {
      fs.addFile("DOC\\A.TXT", "new\r\n");
      fs.tick();
      fs.addFile("DOC\\A.KE", "old");
    } else {
      fs.addFile("DOC\\A.KE", "old");
      fs.tick();
      fs.addFile("DOC\\A.TXT", "new\r\n");
    }
    std::string target = "DOC\\*.TXT", input = "DOC\\A.TXT", pattern = "*.KE";
    OutputJob job;
    job.targetName = target.data();
    job.outputPattern = pattern.data();
    auto in = fs.openInput(input, 0);
    ASSERT_NE(nullptr, in);
    EXPECT_EQ(0, convertFile(*in, input.data(), job));
    EXPECT_EQ(c.expectedOutput, fs.contents("DOC\\A.KE").value_or("missing"));
    EXPECT_EQ(c.backupMade, fs.contents("DOC\\A.$AA").has_value());
    if (c.backupMade) {
      EXPECT_EQ("old", *fs.contents("DOC\\A.$AA"));
    }
    const std::string skipNotice = "DOC\\A.KE" + str(text::kNotRenewed1) +
                                   "DOC\\A.KE" + str(text::kNotRenewed2);
    const std::string renameNotice =
        str(text::kRenamed1) + "DOC\\A.KE" + str(text::kRenamed2) + "DOC\\A.$AA" +
        str(text::kRenamed3) + "DOC\\A.KE" + str(text::kRenamed4) + "DOC\\A.$AA" +
        str(text::kRenamed5);
    const std::string progress = "from DOC\\A.TXT to DOC\\A.KE\n";
    std::string expected = c.skipped ? skipNotice
                                     : (c.backupMade ? renameNotice : "") + progress;
    EXPECT_EQ(testing::crlf(expected), streams.error());
  }
}

TEST_F(ConversionJobTest, EqualTimesCountAsUpToDate) {
  fs_.addFile("DOC\\A.TXT", "text");
  fs_.addFile("DOC\\A.KE", "wrapped");  // same tick as the input
  EXPECT_TRUE(isUpToDate("DOC\\A.KE", "DOC\\A.TXT"));
  fs_.tick();
  fs_.addFile("DOC\\A.TXT", "edited");
  EXPECT_FALSE(isUpToDate("DOC\\A.KE", "DOC\\A.TXT"));
}

TEST_F(ConversionJobTest, OutputThatNamesItsInputIsLeftAlone) {
  fs_.addFile("doc\\a.txt", "some text\r\n");
  EXPECT_EQ(0, convert("DOC\\*.TXT", "DOC\\A.TXT", "*.TXT"));
  EXPECT_EQ("some text\r\n", *fs_.contents("doc\\a.txt"));
  EXPECT_EQ((std::vector<std::string>{"a.txt"}), fs_.names("doc"));
  EXPECT_EQ(testing::crlf("DOC\\A.TXT" + str(text::kNotRenewed1) + "DOC\\A.TXT" +
                            str(text::kNotRenewed2)),
            streams_.error());
}

TEST_F(ConversionJobTest, BackupTakesTheFirstFreeNameAndFailsWhenAllAreTaken) {
  fs_.addFile("DOC\\A.KE", "old");
  for (char second = 'A'; second <= 'Y'; ++second) {
    fs_.addFile(std::string("DOC\\A.$A") + second, "taken");
  }
  char buffer[kBackupBufferSize] = "DOC\\A.KE";
  EXPECT_STREQ("DOC\\A.$BA", makeBackupName(buffer));

  for (char first = 'B'; first <= 'Y'; ++first) {
    for (char second = 'A'; second <= 'Y'; ++second) {
      fs_.addFile(std::string("DOC\\A.$") + first + second, "taken");
    }
  }
  fs_.tick();
  fs_.addFile("DOC\\A.TXT", "new");
  EXPECT_EQ(-1002, convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ("old", *fs_.contents("DOC\\A.KE"));
  EXPECT_EQ(testing::crlf(str(text::kCantBackUp) + "\n"), streams_.error());
}

TEST_F(ConversionJobTest, BackupReplacesOnlyTheExtensionOfTheLastComponent) {
  struct Case {
    const char* path;
    const char* backup;
  };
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
    char buffer[kBackupBufferSize];
    std::strcpy(buffer, c.path);
    EXPECT_STREQ(c.backup, makeBackupName(buffer));
  }
}

TEST_F(ConversionJobTest, MissingDirectoriesAreMadeOutermostFirst) {
  fs_.addFile("DOC\\SUB\\A.TXT", "x");
  fs_.addDirectory("OTHER");
  EXPECT_EQ(0, convert("DOC\\*.TXT", "DOC\\SUB\\A.TXT", "OUT\\*.KE"));
  EXPECT_EQ((std::vector<std::string>{"DOC\\OUT", "DOC\\OUT\\SUB"}), fs_.directoriesMade);
  auto made = [](const std::string& d) {
    return str(text::kDirectoryMade1) + d + str(text::kDirectoryMade2) +
           str(text::kDirectoryMade3) + d + str(text::kDirectoryMade4);
  };
  EXPECT_EQ(testing::crlf(made("DOC\\OUT") + made("DOC\\OUT\\SUB") +
                            "from DOC\\SUB\\A.TXT to DOC\\OUT\\SUB\\A.KE\n"),
            streams_.error());
  EXPECT_TRUE(fs_.contents("DOC\\OUT\\SUB\\A.KE").has_value());
}

TEST_F(ConversionJobTest, DirectoryPrefixesThatCannotBeMadeFailSilently) {
  // An empty first prefix, a drive, and a name with a 0x5C trail byte: the
  // 0x5C inside "ソ" (0x83 0x5C) does not split the path.
  makeOutputDirectories("\\OUT\\A.KE");
  makeOutputDirectories("C:\\OUT2\\A.KE");
  makeOutputDirectories("\x83\x5C\\A.KE");
  EXPECT_EQ((std::vector<std::string>{"\\OUT", "C:\\OUT2", "\x83\x5C"}), fs_.directoriesMade);
  makeOutputDirectories((std::string(127, 'A') + "\\B").c_str());  // 129 bytes
  EXPECT_EQ(3u, fs_.directoriesMade.size());
}

TEST_F(ConversionJobTest, NoOutputPatternWritesStandardOutputAndTouchesNothing) {
  fs_.addFile("DOC\\A.TXT", "abc\n");
  EXPECT_EQ(0, convert("DOC\\*.TXT", "DOC\\A.TXT", ""));
  EXPECT_EQ("abc\r\n", streams_.output());
  EXPECT_EQ("from DOC\\A.TXT\r\n", streams_.error());
  EXPECT_TRUE(fs_.directoriesMade.empty());
  EXPECT_EQ((std::vector<std::string>{"A.TXT"}), fs_.names("DOC"));
}

TEST_F(ConversionJobTest, FailedWriteRemovesThePartialOutputAndKeepsTheBackup) {
  fs_.addFile("DOC\\A.KE", "previous");
  fs_.tick();
  fs_.addFile("DOC\\A.TXT", std::string(200000, 'x'));
  fs_.failWritesTo("DOC\\A.KE", 1000);
  EXPECT_EQ(-1002, convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_FALSE(fs_.contents("DOC\\A.KE").has_value());
  EXPECT_EQ("previous", *fs_.contents("DOC\\A.$AA"));
  EXPECT_EQ(200000u, fs_.contents("DOC\\A.TXT")->size());
  const std::string& err = streams_.error();
  EXPECT_NE(std::string::npos,
            err.find(str(text::kCantMake1) + "DOC\\A.KE" + str(text::kCantMake2) +
                     "DOC\\A.KE" + str(text::kCantMake3) + "\r\n"));
}

TEST_F(ConversionJobTest, FailedReadRemovesThePartialOutput) {
  fs_.addFile("DOC\\A.TXT", "abc\r\n");
  fs_.failReadsOf("DOC\\A.TXT");
  EXPECT_EQ(-1010, convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_FALSE(fs_.contents("DOC\\A.KE").has_value());
  EXPECT_NE(std::string::npos, streams_.error().find(str(text::kDiskError) + "\r\n"));
}

TEST_F(ConversionJobTest, UnreadableTimesAreADiskError) {
  fs_.addFile("DOC\\A.KE", "old");
  fs_.addFile("DOC\\A.TXT", "new");
  fs_.failModificationTime("DOC\\A.KE");
  EXPECT_EQ(-1010, convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ("old", *fs_.contents("DOC\\A.KE"));
  EXPECT_EQ(testing::crlf(str(text::kDiskError) + "\n"), streams_.error());
}

TEST_F(ConversionJobTest, OutputThatCannotBeCreatedIsFatal) {
  fs_.addFile("DOC\\A.TXT", "new");
  fs_.addDirectory("DOC\\A.KE");  // a directory where the output should go
  activeProfile.overwritePolicy = 0;
  EXPECT_EQ(-1002, convert("DOC\\*.TXT", "DOC\\A.TXT", "*.KE"));
  EXPECT_EQ(testing::crlf(str(text::kCantMake1) + "DOC\\A.KE" + str(text::kCantMake2) +
                            "DOC\\A.KE" + str(text::kCantMake3) + "\n"),
            streams_.error());
}

TEST_F(ConversionJobTest, StandardInputGoesToAPatternThatNamesAFile) {
  fs_.addFile("OUT\\NOTE.TXT", "old");
  fs_.tick();
  EXPECT_EQ(0, convertStandardInput("abc\n", "out\\note.txt"));
  // Standard input counts as newer: the existing output is backed up.
  EXPECT_EQ("abc\r\n", *fs_.contents("OUT\\NOTE.TXT"));
  EXPECT_EQ("old", *fs_.contents("OUT\\NOTE.$AA"));
  EXPECT_NE(std::string::npos, streams_.error().find(" to OUT\\NOTE.TXT\r\n"));
  EXPECT_EQ("", streams_.output());
}

TEST_F(ConversionJobTest, StandardInputStaysOnStandardOutputForAWildcardPattern) {
  EXPECT_EQ(0, convertStandardInput("abc\n", "*.ke"));
  EXPECT_EQ("abc\r\n", streams_.output());
  EXPECT_EQ("\r\n", streams_.error());
  EXPECT_TRUE(fs_.directoriesMade.empty());
}

}  // namespace
}  // namespace kestrune
