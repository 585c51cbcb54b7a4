// The program as a filter, run as a separate process: the bytes on each
// stream and the exit status, as a script calling it would see them.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace kestrune::testing {
namespace {

const std::string kStart = "Kestrune.exe\r\n";
const std::string kEnd = "End\r\n";

// The help as it reads in the manual, turned into the program's bytes by
// iconv rather than by the program's own literals.
// --help adds the options of this program's own to it (long-help.txt).
std::string expectedHelp(const std::string& width, const std::string& tab,
                         const char* file = "tests/data/help.txt") {
  std::string text = readSourceFile(file);
  text.replace(text.find("（デフォルトは78）"), std::string("（デフォルトは78）").size(),
               "（デフォルトは" + width + "）");
  text.replace(text.find("（デフォルトは8）"), std::string("（デフォルトは8）").size(),
               "（デフォルトは" + tab + "）");
  return crlf(toShiftJis(text));
}

TEST(FilterProcessTest, HelpBytesShowTheWidthsInForceWhenAsked) {
  struct Case {
    std::vector<std::string> args;
    std::string width, tab;
  };
  const Case kCases[] = {
      {{"/?"}, "78", "8"},
      {{"-?"}, "78", "8"},
      {{"/w40", "/?"}, "40", "8"},
      {{"/t4", "/W120", "/?"}, "120", "4"},
      {{"/?", "/w40"}, "78", "8"},  // never reads past the help
      {{"--width=40", "/?"}, "40", "8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ProcessResult r = runKestrune(c.args);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(kStart + expectedHelp(c.width, c.tab), r.err);  // no end line
  }
}

// As GNU tools do: what was asked for, on standard output (here a pipe),
// and nothing on the error stream, so that "kestrune --help | less" reads
// it whole.
TEST(FilterProcessTest, LongHelpAndVersionGoToStandardOutputAlone) {
  struct Case {
    std::vector<std::string> args;
    std::string out;  // empty: the version
  };
  const std::string help = "tests/data/long-help.txt";
  const Case kCases[] = {
      {{"--help"}, expectedHelp("78", "8", help.c_str())},
      {{"--width", "40", "--help", "--bogus"}, expectedHelp("40", "8", help.c_str())},
      {{"-t4", "--help"}, expectedHelp("78", "4", help.c_str())},
      {{"/q", "--help"}, expectedHelp("78", "8", help.c_str())},
      {{"--version"}, ""},
      {{"/w40", "--version", "a"}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ProcessOptions options;
    options.input = "standard input must not be read\n";
    const ProcessResult r = runKestrune(c.args, options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    if (c.out.empty()) {
      EXPECT_EQ(0u, r.out.rfind("Kestrune ", 0)) << r.out;
      EXPECT_EQ(r.out.size() - 2, r.out.find("\r\n"));
    } else {
      EXPECT_EQ(c.out, r.out);
    }
  }
  // A UTF-8 host reads them in UTF-8, with its own line ends.
  ProcessOptions utf8;
  utf8.environment = {"LC_ALL=C", "KESTRUNE_HOST_UTF8=1"};
  const ProcessResult r = runKestrune({"--help"}, utf8);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(readSourceFile(help.c_str()), r.out);
}

TEST(FilterProcessTest, StandardInputToStandardOutputInTextMode) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string output;
  };
  const Case kCases[] = {
      {"CR removed, LF written as CR LF", {"/~"}, "ab\r\ncd\n", "ab\r\ncd\r\n"},
      {"0x1A ends the input", {"/~"}, "ab\ncd\x1A" "ef\n", "ab\r\ncd\r\n"},
      {"last line gets a line end", {"/~"}, "abc", "abc\r\n"},
      {"width option", {"/w5", "/~"}, "abcdefgh\n", "abcde\r\nfgh\r\n"},
      {"/- is standard output", {"/w5", "/-"}, "abcdefgh\n", "abcde\r\nfgh\r\n"},
      {"-- ends the options", {"/w5", "--"}, "abcdefgh\n", "abcde\r\nfgh\r\n"},
      {"default pattern has a wildcard: standard output", {"/w5"}, "abcdefgh\n",
       "abcde\r\nfgh\r\n"},
      {"tab expanded", {"/t4", "/~"}, "a\tb\n", "a   b\r\n"},
      // あいうえお、。」かきく at width 10: the closing marks pull お along.
      {"closing marks", {"/w10", "/~"},
       "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x81\x41\x81\x42\x81\x76\x82\xa9\x82\xab\x82\xad\n",
       "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\r\n\x82\xa8\x81\x41\x81\x42\x81\x76\x82\xa9\r\n\x82\xab\x82\xad\r\n"},
      // UTF-8 text: CR LF read as one line end, lines written with LF alone.
      {"u: CR LF in, LF out", {"/u", "/~"}, "ab\r\ncd\n", "ab\ncd\n"},
      {"u: 0x1A is text", {"/U", "/~"}, "ab\x1A" "cd\n", "ab\x1A" "cd\n"},
      {"u: closing marks", {"/u", "/w10", "/~"}, "あいうえお、。」かきく\n",
       "あいうえ\nお、。」か\nきく\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ProcessOptions options;
    options.input = c.input;
    const ProcessResult r = runKestrune(c.args, options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(c.output, r.out);
    // The progress line of standard input onto standard output is empty.
    EXPECT_EQ(kStart + "\r\n" + kEnd, r.err);
  }
}

TEST(FilterProcessTest, UnknownOptionsAndBadNumbersAreIgnoredSilently) {
  ProcessOptions options;
  options.input = "abcdefgh\n";
  const ProcessResult r =
      runKestrune({"/x", "/1", "/", "-", "/w1", "/w10000", "/w-4", "/w", "/~"}, options);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("abcdefgh\r\n", r.out);
  EXPECT_EQ(kStart + "\r\n" + kEnd, r.err);
}

TEST(FilterProcessTest, FailedWriteToStandardOutputIsAFatalDiskError) {
  ProcessOptions options;
  options.input = "some text\n";
  options.stdoutPath = "/dev/full";
  const ProcessResult r = runKestrune({"/~"}, options);
  EXPECT_EQ(10, r.status);
  EXPECT_EQ(kStart + "\r\n" +
                crlf(toShiftJis("ディスクが途中でおかしくなりました。 Disk error.\n")) + kEnd,
            r.err);
}

// Several pieces' worth of text, so that a run on more than one thread
// shares it out: the same bytes, messages and status as a run on one, in
// both encodings, and when standard output is full.
TEST(FilterProcessTest, LongInputOnSeveralThreadsAsOnOne) {
  std::string text;
  for (int i = 0; text.size() < 3 * 1024 * 1024; ++i) {
    text += std::to_string(i) + "\x82\xa0\x82\xa2\x81\x75\x8a\xbf\x81\x76\x81\x42 \t";
    text += std::string(static_cast<std::size_t>(i % 97), i % 2 == 0 ? 'a' : ' ') + "\r\n";
  }
  // From a file, which the threads read side by side, and through a pipe.
  TempDir dir;
  dir.write("input.txt", text);
  ProcessOptions options;
  options.stdinPath = dir / "input.txt";
  ProcessOptions piped;
  piped.input = text;
  ProcessOptions full = options;
  full.stdoutPath = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/w20", "/~"}, {"/r", "/~"}, {"/u", "/t3", "/~"}}) {
    SCOPED_TRACE(args[0]);
    // No /j: as many threads as the run chooses (with /r, the threads that
    // mark its lines ahead).
    const auto with = [&args](const std::string& jobs) {
      std::vector<std::string> all;
      if (!jobs.empty()) all.push_back(jobs);
      all.insert(all.end(), args.begin(), args.end());
      return all;
    };
    const ProcessResult one = runKestrune(with("/j1"), options);
    EXPECT_EQ(0, one.status);
    for (const char* jobs : {"", "/j2", "/j4", "/j16"}) {
      for (const ProcessOptions* from : {&options, &piped}) {
        const ProcessResult r = runKestrune(with(jobs), *from);
        EXPECT_EQ(one.status, r.status) << jobs;
        EXPECT_EQ(one.err, r.err) << jobs;
        EXPECT_TRUE(one.out == r.out) << jobs;
      }
    }
    const ProcessResult failedOne = runKestrune(with("/j1"), full);
    for (const char* jobs : {"", "/j4"}) {
      const ProcessResult failed = runKestrune(with(jobs), full);
      EXPECT_EQ(10, failed.status) << jobs;
      EXPECT_EQ(failedOne.err, failed.err) << jobs;
    }
  }
}

TEST(FilterProcessTest, EmptyInputWritesNothingButTheProgressLine) {
  const ProcessResult r = runKestrune({"/~"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.out);
  EXPECT_EQ(kStart + "\r\n" + kEnd, r.err);
}

}  // namespace
}  // namespace kestrune::testing
