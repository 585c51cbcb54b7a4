// Fatal messages that name what went wrong where the host can tell it: an
// existing output that is a symbolic link the host cannot follow, standard
// output on a pipe whose reader has gone, an output name too long in the
// host's own spelling of it.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kStart = "Kestrune.exe\r\n";
const std::string kEnd = "End\r\n";

std::string sjis(const std::string& utf8) { return crlf(toShiftJis(utf8)); }

std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The output a run would renew is a link that leads nowhere: the run ends
// before anything is written, naming the link and the host's words, and
// the link stays as it was.
TEST(ErrorCauseTest, AnOutputThatIsABrokenLinkIsNamedWithTheCause) {
  struct Case {
    const char* name;
    std::string target;  // of the link A.KE
    std::string cause;
  };
  const Case kCases[] = {
      {"dangling", "nowhere/A.KE", "No such file or directory"},
      {"in a circle", "A.KE", "Too many levels of symbolic links"},
  };
  for (const Case& c : kCases) {
    for (const std::string jobs : {"/j1", "/j4"}) {
      SCOPED_TRACE(std::string(c.name) + " " + jobs);
      TempDir dir;
      dir.write("a.txt", "text\r\n");
      ASSERT_EQ(0, symlink(c.target.c_str(), (dir / "A.KE").c_str()));
      ProcessOptions options;
      options.workingDirectory = dir.path();
      const ProcessResult r = runKestrune({jobs, "a.txt"}, options);
      EXPECT_EQ(10, r.status);
      EXPECT_EQ(kStart +
                    sjis("リンク A.KE の先をたどれません（" + c.cause +
                         "）。 The symbolic link A.KE can't be followed: " + c.cause + ".\n") +
                    kEnd,
                r.err);
      EXPECT_EQ((std::vector<std::string>{"A.KE", "a.txt"}), namesIn(dir.path()));
      EXPECT_EQ(c.target, fs::read_symlink(dir / "A.KE").string());
    }
  }
}

// With SIGPIPE ignored, as a shell's `trap '' PIPE` leaves it, a write to
// a pipe whose reader has gone fails with EPIPE: the run says so, whichever
// road the text took to standard output.
TEST(ErrorCauseTest, StandardOutputOnAClosedPipeIsNamed) {
  // More than a pipe holds, so that writes go on after the reader has gone.
  std::string text;
  while (text.size() < 400000) text += "a line of text that the reader never takes\r\n";
  const std::string closed =
      sjis("標準出力に書けません（Broken pipe）。 Standard output can't be written: Broken pipe.\n");
  struct Case {
    std::string command;  // after the program, in the shell
    std::string err;      // between the start and end lines
  };
  const Case kCases[] = {
      {"/j1 /~ big.txt", "from big.txt\r\n" + closed},
      {"/j4 /~ big.txt", "from big.txt\r\n" + closed},
      {"/j4 /~ < big.txt", "\r\n" + closed},
      {"/j1 /~ < big.txt", "\r\n" + closed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    dir.write("big.txt", text);
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runProcess(
        "/bin/sh",
        {"-c", "trap '' PIPE; { \"$0\" " + c.command + "; echo $? > status; } | head -c1 > /dev/null",
         KESTRUNE_BINARY},
        options);
    EXPECT_EQ("10\n", dir.read("status"));
    EXPECT_EQ(kStart + c.err + kEnd, r.err);
  }
}

// On a UTF-8 host a Shift-JIS name of two bytes a character takes three:
// an output name within the program's 255 bytes may be past the host's. It
// is too long, as one past the program's, before anything is made.
TEST(ErrorCauseTest, OutputNamesTooLongInTheHostsSpellingAreTooLong) {
  const auto a = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "あ";
    return s;
  };
  const std::string forA =
      "ファイル A.TXT の出力先のパスが長すぎます。 The output path for A.TXT is too long.\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;  // over a.txt, and long/ with a file named a(84)
    std::string input;              // standard input, for a run without targets
    int status;
    std::string err;  // UTF-8, between the start and end lines
    std::vector<std::string> made;
  };
  const Case kCases[] = {
      {"a folder of 255 bytes", {"/~" + a(85) + "\\*.KE", "a.txt"}, "", 0,
       "ディレクトリ " + a(85) + " を作りました。 Directory " + a(85) + " is made.\nfrom A.TXT to " +
           a(85) + "\\A.KE\n",
       {a(85)}},
      {"a folder of 258 bytes", {"/~" + a(86) + "\\*.KE", "a.txt"}, "", 255, forA, {}},
      {"a name of 257 bytes", {"/~*.KEEE", "long\\*.*"}, "", 255,
       "ファイル LONG\\" + a(84) + " の出力先のパスが長すぎます。 The output path for LONG\\" +
           a(84) + " is too long.\n",
       {}},
      {"standard input into a name of 261 bytes", {"/~" + a(86) + ".KE"}, "text\n", 255,
       "パス " + a(86) + ".KE は長すぎます。 The path " + a(86) + ".KE is too long.\n", {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("a.txt", "text\r\n");
    dir.write("long/" + a(84), "text\r\n");
    const std::vector<std::string> before = namesIn(dir.path());
    ProcessOptions options;
    options.workingDirectory = dir.path();
    options.environment = {"LC_ALL=C", "KESTRUNE_HOST_UTF8=1"};
    options.input = c.input;
    const ProcessResult r = runKestrune(c.args, options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("Kestrune.exe\n" + c.err + "End\n", r.err);
    std::vector<std::string> after = before;
    after.insert(after.end(), c.made.begin(), c.made.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, namesIn(dir.path()));
  }
}

}  // namespace
}  // namespace kestrune::testing
