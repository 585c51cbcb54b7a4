// Whole runs as a user of the host meets them: absolute paths, directories
// where an output should go, the modes of outputs, names the user cannot
// read, names that differ in case, long paths and UTF-8 names.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

const std::string kStart = "Kestrune.exe\r\n";
const std::string kEnd = "End\r\n";

std::string sjis(const std::string& utf8) { return crlf(toShiftJis(utf8)); }

// A host path as the program shows it: "\" for "/", small letters capital.
std::string shown(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return path;
}

TEST(HostViewProcessTest, PathsFromTheRootAreTargets) {
  TempDir dir;
  dir.write("texts/a.txt", "alpha\r\n");
  dir.write("texts/b.txt", "beta\r\n");
  ASSERT_EQ('/', dir.path()[0]);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> converted;  // relative to dir
  };
  const Case kCases[] = {
      {{dir / "texts/a.txt"}, {"texts/A.KE"}},
      {{"/w40", "/_", dir / "texts/*.txt"}, {"texts/A.KE", "texts/B.KE"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    ProcessOptions in;
    in.workingDirectory = dir.path();
    in.input = "standard input must not be read\n";
    const ProcessResult r = runKestrune(c.args, in);
    EXPECT_EQ(0, r.status);
    std::string expected = kStart;
    for (const std::string& output : c.converted) {
      std::string input = output.substr(0, output.size() - 2) + "TXT";
      expected += "from " + shown(dir / input) + " to " + shown(dir / output) + "\r\n";
    }
    EXPECT_EQ(expected + kEnd, r.err);
    EXPECT_EQ("", r.out);
    for (const std::string& output : c.converted) {
      EXPECT_TRUE(dir.exists(output)) << output;
      unlink((dir / output).c_str());
    }
  }
}

TEST(HostViewProcessTest, DirectoryNamedLikeTheOutputIsRefusedAndKept) {
  TempDir dir;
  dir.write("OUT/inside.txt", "kept\r\n");
  ProcessOptions in;
  in.workingDirectory = dir.path();
  in.input = "hi\n";
  const ProcessResult r = runKestrune({"/~out"}, in);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(kStart + sjis("ファイル OUT が作れません。 File OUT isn't been able to make.\n") +
                kEnd,
            r.err);
  EXPECT_EQ("kept\r\n", dir.read("OUT/inside.txt"));
  EXPECT_FALSE(dir.exists("OUT.$AA"));
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

TEST(HostViewProcessTest, OutputsTakeTheirInputsModeLessTheUmask) {
  TempDir dir;
  dir.write("private.txt", "secret\r\n");
  dir.write("shared.txt", "for all\r\n");
  dir.write("tool.txt", "runs\r\n");
  ASSERT_EQ(0, chmod((dir / "private.txt").c_str(), 0600));
  ASSERT_EQ(0, chmod((dir / "shared.txt").c_str(), 0666));
  ASSERT_EQ(0, chmod((dir / "tool.txt").c_str(), 04755));
  // The set-user-id bit never reaches an output; the umask applies.
  const ProcessResult r = runProcess(
      "/bin/sh", {"-c", "umask 022 && cd \"$1\" && exec \"$0\" '*.txt' && exit 9",
                  KESTRUNE_BINARY, dir.path()});
  EXPECT_EQ(0, r.status) << r.err;
  EXPECT_EQ(0600u, modeOf(dir / "PRIVATE.KE"));
  EXPECT_EQ(0644u, modeOf(dir / "SHARED.KE"));
  EXPECT_EQ(0755u, modeOf(dir / "TOOL.KE"));

  const ProcessResult filter = runProcess(
      "/bin/sh", {"-c", "umask 027 && cd \"$1\" && echo hi | exec \"$0\" /~out.txt",
                  KESTRUNE_BINARY, dir.path()});
  EXPECT_EQ(0, filter.status) << filter.err;
  EXPECT_EQ(0640u, modeOf(dir / "OUT.TXT"));
}

}  // namespace
}  // namespace kestrune::testing
