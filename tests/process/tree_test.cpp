// Whole runs over real temporary trees: what a user sees on the error
// stream, the exit status, and what is left on disk.
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <cstdlib>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/case_table.h"
#include "support/process_runner.h"
#include "support/seeded_random.h"

namespace kestrune::testing {
namespace {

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

std::string noInput(const std::string& target) {
  return sjis(target + " に当たるファイルが見つかりません。 No file to convert was found for " +
              target + ".\n");
}

// A target that gives nothing to convert is named and ends the run with
// status 3: with status 0 and no word it would read as converted. What it
// names is not opened: a fifo would hold the run until a writer came.
TEST(TreeProcessTest, TargetsThatYieldNoInputAreNamedAndEndWithStatusThree) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // between the start and the end line
  };
  const Case kCases[] = {
      {"a name that is not there", {"nothere.txt"}, noInput("NOTHERE.TXT")},
      {"with its default extension", {"nothing"}, noInput("NOTHING.TXT")},
      {"a folder that is not there", {"nowhere/*.txt"}, noInput("NOWHERE\\*.TXT")},
      {"a pattern that matches nothing", {"*.doc"}, noInput("*.DOC")},
      {"a fifo", {"fifo.txt"}, noInput("FIFO.TXT")},
      {"a dangling link", {"dangling.txt"}, noInput("DANGLING.TXT")},
      {"a folder", {"tree.txt"}, noInput("TREE.TXT")},
      {"a tree without a match anywhere", {"/*", "tree/*.doc"}, noInput("TREE\\*.DOC")},
      {"subfolders without a file", {"/*", "tree/sub/*.txt"}, noInput("TREE\\SUB\\*.TXT")},
      {"each target in its turn",
       {"nothere", "a.txt", "*.doc"},
       noInput("NOTHERE.TXT") + "from A.TXT to A.KE\r\n" + noInput("*.DOC")},
  };
  forEachCase(kCases, [&](const Case& c) {
    TempDir dir;
    dir.write("a.txt", "a\r\n");
    dir.write("tree/sub/deeper/notes.md", "no target\r\n");
    ASSERT_EQ(0, mkfifo((dir / "fifo.txt").c_str(), 0644));
    ASSERT_EQ(0, symlink("gone.txt", (dir / "dangling.txt").c_str()));
    ASSERT_EQ(0, mkdir((dir / "tree.txt").c_str(), 0755));
    ProcessOptions in;
    in.workingDirectory = dir.path();
    const ProcessResult r = runKestrune(c.args, in);
    EXPECT_EQ(3, r.status);
    EXPECT_EQ(kStart + c.err + kEnd, r.err);
  });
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

// The host's searches run side by side on every core the run may use; on
// one core (taskset) they run one after the other. Both give the same run,
// byte for byte, over random trees with many directories and every kind of
// notice a search gives: case twins among files and directories, names
// without a Shift-JIS form on a UTF-8 host, and (as nobody) directories
// that cannot be read or entered.
TEST(TreeProcessTest, SearchesOnOneCoreAndOnAllGiveTheSameRun) {
  const std::string taskset = "/usr/bin/taskset";
  if (access(taskset.c_str(), X_OK) != 0) GTEST_SKIP() << "no taskset (util-linux)";
  const bool locked = unprivilegedRunUnavailable().empty();
  SeededRandom random(7);
  const auto next = [&random](std::uint32_t bound) { return random.below(bound); };
  std::size_t noticesSeen = 0;
  for (int tree = 0; tree < 6; ++tree) {
    SCOPED_TRACE(tree);
    TempDir dir;
    std::vector<std::string> directories = {"t"};
    std::vector<std::string> lockedDirectories;
    ASSERT_EQ(0, mkdir((dir / "t").c_str(), 0777));
    for (int i = 0; i < 400; ++i) {
      const std::string parent = directories[next(directories.size())] + "/";
      const std::string base = std::string(1, static_cast<char>('a' + next(5)));
      switch (next(8)) {
        case 0:
        case 1: {
          const std::string name = base + std::to_string(next(20));
          for (const std::string& made : {parent + "d" + name, parent + "D" + name}) {
            if (mkdir((dir / made).c_str(), 0777) != 0) continue;  // there already
            directories.push_back(made);
            if (next(12) == 0) lockedDirectories.push_back(made);
            if (next(3) != 0) break;  // twins of a directory now and then
          }
          break;
        }
        case 2:
          dir.write(parent + "x" + base + ".txt", "twin\r\n");
          dir.write(parent + "X" + base + ".TXT", "twin\r\n");
          break;
        case 3:  // U+1F600 has no Shift-JIS form
          dir.write(parent + "\xF0\x9F\x98\x80" + base + ".txt", "no name\r\n");
          break;
        default:
          dir.write(parent + base + std::to_string(next(40)) + ".txt",
                    std::string(1 + next(200), 'k') + "\r\n");
          break;
      }
    }
    // Opened wide for nobody, then the locked ones closed.
    ASSERT_EQ(0, std::system(("chmod -R a+rwX " + dir.path()).c_str()));
    if (locked) {
      for (const std::string& path : lockedDirectories) {
        ASSERT_EQ(0, chmod((dir / path).c_str(), next(2) ? 0 : 0333)) << path;
      }
    }
    ProcessOptions in;
    in.workingDirectory = dir.path();
    in.unprivileged = locked;
    in.environment = {"LC_ALL=C", "KESTRUNE_HOST_UTF8=1"};
    const std::vector<std::string> sorts[] = {{}, {"/_"}, {"/^"}};
    const std::vector<std::string>& sort = sorts[tree % 3];
    std::vector<std::string> args = {"/*", "/~OUT/*.KE"};
    args.insert(args.end(), sort.begin(), sort.end());
    args.push_back("t/*.txt");
    std::vector<std::string> oneCore = {"-c", "0", KESTRUNE_BINARY};
    oneCore.insert(oneCore.end(), args.begin(), args.end());
    const ProcessResult alone = runProcess(taskset, oneCore, in);
    ASSERT_EQ(0, std::system(("rm -rf " + (dir / "OUT")).c_str()));
    const ProcessResult sideBySide = runKestrune(args, in);
    EXPECT_EQ(alone.status, sideBySide.status);
    EXPECT_EQ(alone.err, sideBySide.err);
    EXPECT_EQ(3, sideBySide.status);  // the trees did pass things by
    noticesSeen += sideBySide.err.size();
  }
  EXPECT_GT(noticesSeen, 0u);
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
