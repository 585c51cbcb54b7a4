#include "app/run_driver.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fatal.h"
#include "app/messages.h"
#include "support/fake_file_system.h"
#include "support/standard_streams_capture.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::FakeFileSystem;
using testing::ScopedFileSystem;
using testing::StandardStreamsCapture;

TEST(PrepareTargetArgumentTest, DefaultExtensionAndSeparators) {
  struct Case {
    std::string argument;
    bool fits;
    std::string prepared;
  };
  const std::string name128(128, 'n');
  const Case kCases[] = {
      {"readme", true, "readme.txt"},
      {"readme.", true, "readme."},
      {"notes.old\\readme", true, "notes.old\\readme"},  // a "." anywhere counts
      {"*", true, "*.txt"},
      {"doc/a", true, "doc\\a.txt"},
      // 0x83 0x2E: the "." is a trail byte and does not count; the "/"
      // after the lead byte 0x83 is no separator either.
      {"\x83.", true, "\x83..txt"},
      {"\x83/x", true, "\x83/x.txt"},
      {name128 + "12345", false, ""},  // 133 bytes, but ".txt" would not fit
      {name128 + ".1234", true, name128 + ".1234"},     // 133 bytes with a "."
      {name128 + ".12345", false, ""},                  // 134 bytes
      {name128 + "xy", false, ""},  // 130 bytes: ".txt" would not fit
      {name128.substr(0, 129), true, name128.substr(0, 129) + ".txt"},
      {std::string(4000, 'a') + ".txt", false, ""},
  };
  activeProfile = toolProfile();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument.substr(0, 40));
    char buffer[kTargetBufferSize];
    ASSERT_EQ(c.fits, prepareTargetArgument(buffer, c.argument.c_str()));
    if (c.fits) {
      EXPECT_EQ(c.prepared, buffer);
    }
  }
  activeProfile = RunProfile{};
}

class RunDriverTest : public ::testing::Test {
 protected:
  RunDriverTest() : scoped_(fs_) { wrapSettings = WrapSettings{}; }
  ~RunDriverTest() override {
    wrapSettings = WrapSettings{};
    activeProfile = RunProfile{};
  }

  RunResult run(std::vector<std::string> args) {
    args_ = std::move(args);
    argv_ = {const_cast<char*>("kestrune")};
    for (std::string& a : args_) argv_.push_back(a.data());
    return runDriver(toolProfile(), static_cast<int>(argv_.size()), argv_.data());
  }

  FakeFileSystem fs_;
  ScopedFileSystem scoped_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

TEST_F(RunDriverTest, PatternPlacementFollowsTheLastPatternOption) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // where DOC\A.TXT goes; empty: standard output
  };
  const Case kCases[] = {
      {{"doc\\a"}, "DOC\\A.KE"},
      {{"/~out\\*.ke", "doc\\a"}, "OUT\\A.KE"},
      {{"/-out\\*.ke", "doc\\a"}, "DOC\\OUT\\A.KE"},
      {{"/~out/*.ke", "doc/a"}, "OUT\\A.KE"},
      {{"/~out\\*.ke", "/-", "doc\\a"}, ""},
      {{"--", "doc\\a"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    FakeFileSystem fs;
    ScopedFileSystem scoped(fs);
    StandardStreamsCapture streams;
    fs.addFile("DOC\\A.TXT", "abc\n");
    const RunResult r = run(c.args);
    EXPECT_FALSE(r.fatal);
    EXPECT_EQ(1, r.value);
    if (*c.output == '\0') {
      EXPECT_EQ("abc\r\n", streams.output());
    } else {
      EXPECT_EQ("abc\r\n", fs.contents(c.output).value_or("missing"));
      EXPECT_EQ("", streams.output());
    }
  }
}

TEST_F(RunDriverTest, OptionsAreReadOnlyBeforeTheFirstTarget) {
  StandardStreamsCapture streams;
  fs_.addFile("A.TXT", "0123456789abc\n");
  fs_.addFile("W40.TXT", "not an option\n");
  // "/w40" after the target "a" is the target "/w40.txt", which is the root
  // directory's W40.TXT here.
  const RunResult r = run({"/w10", "a", "/w40"});
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(2, r.value);
  EXPECT_EQ(10, wrapSettings.lineWidth);
  EXPECT_EQ("0123456789\r\nabc\r\n", fs_.contents("A.KE").value_or(""));
  EXPECT_TRUE(fs_.contents("\\W40.KE").has_value());
}

TEST_F(RunDriverTest, StandardInputCountsAsOneInput) {
  StandardStreamsCapture streams("text\n");
  const RunResult r = run({"/~"});
  EXPECT_FALSE(r.fatal);
  EXPECT_EQ(1, r.value);
  EXPECT_EQ("text\r\n", streams.output());
}

TEST_F(RunDriverTest, FatalErrorStopsTheRunAndReturnsItsCode) {
  StandardStreamsCapture streams;
  fs_.addFile("A\\1.TXT", "one");
  fs_.addFile("B\\2.TXT", "two");
  fs_.addFile("C\\3.TXT", "three");
  fs_.removeOnOpen("B\\2.TXT");
  const RunResult r = run({"a\\*", "b\\*", "c\\*"});
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(-1, r.value);
  EXPECT_TRUE(fs_.contents("A\\1.KE").has_value());
  EXPECT_FALSE(fs_.contents("C\\3.KE").has_value());
}

TEST_F(RunDriverTest, TargetTooLongForItsBufferIsRefusedByName) {
  StandardStreamsCapture streams;
  const std::string target(200, 'a');
  const RunResult r = run({target});
  EXPECT_TRUE(r.fatal);
  EXPECT_EQ(-1, r.value);
  EXPECT_EQ(std::string(text::kNoFile1) + target + std::string(text::kNoFile2) + target +
                std::string(text::kNoFile3) + "\r\n",
            streams.error());
}

TEST_F(RunDriverTest, HelpEndsTheProcessWithStatusZero) {
  StandardStreamsCapture streams;
  try {
    run({"/w40", "/?", "/w50"});
    FAIL() << "the help did not end the process";
  } catch (const ExitRequest& e) {
    EXPECT_EQ(0, e.status);
  }
  EXPECT_EQ(40, wrapSettings.lineWidth);
  const std::string_view widthLine = text::kHelp3.substr(text::kHelp3.rfind('\n') + 1);
  EXPECT_NE(std::string::npos, streams.error().find(std::string(widthLine) + "40"));
}

}  // namespace
}  // namespace kestrune
