// Whole runs over real temporary trees: what a user sees on the error
// stream, the exit status, and what is left on disk.
#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

const std::string kStart = "Kestrune.exe\r\n";
const std::string kEnd = "End\r\n";

// The program's message for `utf8`, converted by iconv, with CR LF.
std::string sjis(const std::string& utf8) { return crlf(toShiftJis(utf8)); }

void makeOlder(const std::string& path, int seconds) {
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  struct utimbuf times;
  times.actime = st.st_atime - seconds;
  times.modtime = st.st_mtime - seconds;
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

TEST(TreeProcessTest, TypicalRunConvertsThenSkipsThenBacksUp) {
  TempDir dir;
  // あいうえお、。」かきく: wrapped at 10 columns under the closing-mark rule.
  const std::string text =
      "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x81\x41\x81\x42\x81\x76\x82\xa9\x82\xab\x82\xad\r\n";
  dir.write("doc/a.txt", text);
  dir.write("doc/b.txt", "hello world\r\n");
  ProcessOptions in;
  in.workingDirectory = dir.path();

  ProcessResult r = runKestrune({"/w10", "/z", "/_", "doc\\*.txt"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kStart + "from DOC\\A.TXT to DOC\\A.KE\r\nfrom DOC\\B.TXT to DOC\\B.KE\r\n" + kEnd,
            r.err);
  EXPECT_EQ("\x82\xa0\x82\xa2\x82\xa4\x82\xa6\r\n\x82\xa8\x81\x41\x81\x42\x81\x76\x82\xa9\r\n"
            "\x82\xab\x82\xad\r\n",
            dir.read("doc/A.KE"));
  EXPECT_EQ("hello \r\nworld\r\n", dir.read("doc/B.KE"));
  EXPECT_EQ("", r.out);

  // Again: both outputs are up to date and left alone.
  r = runKestrune({"/w10", "/z", "/_", "doc/*.txt"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kStart +
                sjis("DOC\\A.KE は更新しません。 The file DOC\\A.KE is not to be renewed.\n"
                     "DOC\\B.KE は更新しません。 The file DOC\\B.KE is not to be renewed.\n") +
                kEnd,
            r.err);

  // An output older than its input is kept under a backup name.
  makeOlder(dir / "doc/A.KE", 100);
  r = runKestrune({"/w10", "/z", "doc\\a.txt"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kStart +
                sjis("従前のファイル DOC\\A.KE は DOC\\A.$AA と名を変えました。 Older file "
                     "DOC\\A.KE has been renamed as DOC\\A.$AA.\n") +
                "from DOC\\A.TXT to DOC\\A.KE\r\n" + kEnd,
            r.err);
  EXPECT_TRUE(dir.exists("doc/A.$AA"));
  EXPECT_EQ(text, dir.read("doc/a.txt"));
}

TEST(TreeProcessTest, RecursionMirrorsTheTreeUnderTheOutputDirectory) {
  TempDir dir;
  dir.write("tree/a.txt", "a\r\n");
  dir.write("tree/sub/b.txt", "b\r\n");
  dir.write("tree/sub/deeper/c.txt", "c\r\n");
  dir.write("tree/sub/skip.doc", "not a target\r\n");
  ProcessOptions in;
  in.workingDirectory = dir.path();
  const ProcessResult r = runKestrune({"/*", "/_", "/~out/*.ke", "tree\\*"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kStart + sjis("ディレクトリ OUT を作りました。 Directory OUT is made.\n") +
                "from TREE\\A.TXT to OUT\\A.KE\r\n" +
                sjis("ディレクトリ OUT\\SUB を作りました。 Directory OUT\\SUB is made.\n") +
                "from TREE\\SUB\\B.TXT to OUT\\SUB\\B.KE\r\n" +
                sjis("ディレクトリ OUT\\SUB\\DEEPER を作りました。 Directory OUT\\SUB\\DEEPER "
                     "is made.\n") +
                "from TREE\\SUB\\DEEPER\\C.TXT to OUT\\SUB\\DEEPER\\C.KE\r\n" + kEnd,
            r.err);
  EXPECT_EQ("c\r\n", dir.read("OUT/SUB/DEEPER/C.KE"));
  EXPECT_FALSE(dir.exists("OUT/SUB/SKIP.KE"));
}

TEST(TreeProcessTest, MissingTargetsGiveNoMessage) {
  TempDir dir;
  ProcessOptions in;
  in.workingDirectory = dir.path();
  const ProcessResult r = runKestrune({"nothing", "nowhere\\*.txt"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kStart + kEnd, r.err);
}

TEST(TreeProcessTest, FatalErrorInTheSecondOfThreeTargetsStopsTheRun) {
  TempDir dir;
  dir.write("a/1.txt", "one\r\n");
  dir.write("b/2.txt", "two\r\n");
  dir.write("b/OUT", "a file where the output directory should be");
  dir.write("c/3.txt", "three\r\n");
  ProcessOptions in;
  in.workingDirectory = dir.path();
  const ProcessResult r = runKestrune({"/-OUT/*.KE", "a/*", "b/*", "c/*"}, in);
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(kStart + sjis("ディレクトリ A\\OUT を作りました。 Directory A\\OUT is made.\n") +
                "from A\\1.TXT to A\\OUT\\1.KE\r\n" +
                sjis("ファイル B\\OUT\\2.KE が作れません。 File B\\OUT\\2.KE isn't been able "
                     "to make.\n") +
                kEnd,
            r.err);
  EXPECT_TRUE(dir.exists("a/OUT/1.KE"));
  EXPECT_FALSE(dir.exists("c/OUT"));
}

TEST(TreeProcessTest, ReadErrorOnStandardInputIsADiskError) {
  TempDir dir;
  // A directory as standard input: every read fails with EISDIR.
  const ProcessResult r = runProcess(
      "/bin/sh", {"-c", "exec \"$0\" /~ < \"$1\"", KESTRUNE_BINARY, dir.path()});
  EXPECT_EQ(10, r.status);
  EXPECT_EQ(kStart + "\r\n" + sjis("ディスクが途中でおかしくなりました。 Disk error.\n") + kEnd,
            r.err);
}

}  // namespace
}  // namespace kestrune::testing
