// Faults from outside, injected into whole runs of the built program: disks
// that refuse or fill up, files that vanish or cannot be read, names and
// arguments at and past their limits, odd bytes in paths, a deep tree with
// link cycles. Each case pins the message, the exit status, and what is
// left on disk; none may lose a file. (Standard output on /dev/full is in
// filter_test.cpp.)
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"

namespace kestrune::testing {
namespace {

namespace fs = std::filesystem;

const std::string kStart = "Kestrune.exe\r\n";
const std::string kEnd = "End\r\n";

// The program's message for `utf8`, converted by iconv, with CR LF.
std::string sjis(const std::string& utf8) { return crlf(toShiftJis(utf8)); }

std::string cannotMake(const std::string& path) {
  return sjis("ファイル " + path + " が作れません。 File " + path + " isn't been able to make.\n");
}

void makeOlder(const std::string& path) {
  struct utimbuf times;
  times.actime = times.modtime = 946684800;  // 2000-01-01
  ASSERT_EQ(0, utime(path.c_str(), &times));
}

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string toolPath(const std::string& name) {
  std::string path = runProcess("/bin/sh", {"-c", "command -v \"$0\"", name}).out;
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

// Root can run the program in a mount namespace of its own, where a
// read-only or a tiny file system can be mounted over a test directory and
// vanishes with the process. Empty when that is not possible here.
std::string mountNamespaceTool() {
  static const std::string tool = [] {
    const std::string unshare = toolPath("unshare");
    if (geteuid() != 0 || unshare.empty()) return std::string();
    TempDir probe;
    const ProcessResult r = runProcess(
        unshare, {"-m", "/bin/sh", "-c", "mount -t tmpfs -o size=16k probe \"$0\"", probe.path()});
    return r.status == 0 ? unshare : std::string();
  }();
  return tool;
}

// Runs `script` under /bin/sh in a private mount namespace, with the
// program as $0 and `args` as $1...
ProcessResult runInMountNamespace(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-m", "/bin/sh", "-c", script, KESTRUNE_BINARY};
  all.insert(all.end(), args.begin(), args.end());
  return runProcess(mountNamespaceTool(), all);
}

TEST(FaultTest, OutputDirectoryThatCannotBeWrittenLeavesEverythingAsItWas) {
  const bool asRoot = geteuid() == 0;
  if (asRoot && mountNamespaceTool().empty()) {
    GTEST_SKIP() << "root without mount namespaces: no way to refuse a write here";
  }
  struct Case {
    const char* name;
    const char* target;
    std::string message;
  };
  const Case kCases[] = {
      {"new output", "doc/a.txt", cannotMake("DOC\\A.KE")},
      // The older output must first move to its backup name, which fails.
      {"older output to back up", "doc/b.txt", sjis("バックアップファイルが作れません。 Can't bak up.\n")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("doc/a.txt", "alpha\r\n");
    dir.write("doc/B.KE", "previous output\r\n");
    makeOlder(dir / "doc/B.KE");
    dir.write("doc/b.txt", "beta\r\n");
    const std::vector<std::string> before = namesIn(dir / "doc");
    ProcessResult r;
    if (asRoot) {
      // Permissions do not bind root; a read-only mount does.
      r = runInMountNamespace(
          "mount --bind \"$1/doc\" \"$1/doc\" && mount -o remount,bind,ro \"$1/doc\" && "
          "cd \"$1\" && exec \"$0\" \"$2\"",
          {dir.path(), c.target});
    } else {
      chmod((dir / "doc").c_str(), 0555);
      ProcessOptions options;
      options.workingDirectory = dir.path();
      r = runKestrune({c.target}, options);
      chmod((dir / "doc").c_str(), 0755);
    }
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(kStart + c.message + kEnd, r.err);
    EXPECT_EQ(before, namesIn(dir / "doc"));
    EXPECT_EQ("previous output\r\n", dir.read("doc/B.KE"));
    EXPECT_EQ("alpha\r\n", dir.read("doc/a.txt"));
  }
}

TEST(FaultTest, FullFileSystemKeepsThePreviousOutputAndLeavesNoPartialOne) {
  if (mountNamespaceTool().empty()) {
    GTEST_SKIP() << "needs root and mount namespaces for a 16 KiB tmpfs";
  }
  TempDir dir;
  std::string text;
  while (text.size() < 100 * 1024) text += "a line of text that the tmpfs cannot hold\r\n";
  dir.write("A.TXT", text);
  fs::create_directory(dir / "OUT");
  fs::create_directory(dir / "after");
  // The tmpfs and what was on it vanish with the namespace: the script
  // copies the result out before it ends.
  const ProcessResult r = runInMountNamespace(
      "set -e; mount -t tmpfs -o size=16k kestrune-full \"$1/OUT\"; cd \"$1\"; "
      "printf 'previous output\\r\\n' > OUT/A.KE; touch -d 2000-01-01 OUT/A.KE; "
      "status=0; \"$0\" '/~OUT\\*.KE' A.TXT || status=$?; cp -a OUT/. after/; exit $status",
      {dir.path()});
  EXPECT_EQ(2, r.status);
  EXPECT_EQ(kStart +
                sjis("従前のファイル OUT\\A.KE は OUT\\A.$AA と名を変えました。 Older file "
                     "OUT\\A.KE has been renamed as OUT\\A.$AA.\n") +
                "from A.TXT to OUT\\A.KE\r\n" + cannotMake("OUT\\A.KE") + kEnd,
            r.err);
  EXPECT_EQ(std::vector<std::string>{"A.$AA"}, namesIn(dir / "after"));
  EXPECT_EQ("previous output\r\n", dir.read("after/A.$AA"));
  EXPECT_EQ(text, dir.read("A.TXT"));
}

// Runs the program with its output streams on pipes the test reads itself,
// so that it can act while the program waits on a full pipe.
class BlockedRun {
 public:
  BlockedRun(const std::string& directory, const std::vector<std::string>& args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {null, out[0], out[1], err[0], err[1]}) close(fd);
      if (chdir(directory.c_str()) != 0) _exit(126);
      setenv("LC_ALL", "C", 1);  // the program's own message bytes
      std::vector<char*> argv{const_cast<char*>(KESTRUNE_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(KESTRUNE_BINARY, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  // Reads the error stream until it holds `text` (or ends).
  void waitForError(const std::string& text) {
    char buffer[4096];
    while (error.find(text) == std::string::npos) {
      const ssize_t got = read(err_, buffer, sizeof buffer);
      if (got <= 0) return;
      error.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Drains both streams to their end and returns the exit status.
  int finish() {
    char buffer[65536];
    while (out_ >= 0 || err_ >= 0) {
      pollfd fds[2];
      int n = 0;
      if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
      if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
      if (poll(fds, n, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < n; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
        const bool isOut = fds[i].fd == out_;
        if (got > 0) {
          (isOut ? output : error).append(buffer, static_cast<std::size_t>(got));
        } else {
          close(fds[i].fd);
          (isOut ? out_ : err_) = -1;
        }
      }
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string output;
  std::string error;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(FaultTest, InputRemovedBetweenSearchAndConversionEndsTheRunNamingIt) {
  TempDir dir;
  // Far more than a pipe holds: the program is still writing A when B goes.
  std::string text;
  while (text.size() < 4 * 1024 * 1024) text += "0123456789abcdef\r\n";
  dir.write("A.TXT", text);
  dir.write("B.TXT", "never read\r\n");
  // One input at a time: converting ahead would have read B before it went.
  BlockedRun run(dir.path(), {"/j1", "/_", "/-", "*"});
  run.waitForError("from A.TXT\r\n");
  ASSERT_EQ(0, unlink((dir / "B.TXT").c_str()));
  EXPECT_EQ(255, run.finish());
  EXPECT_EQ(kStart + "from A.TXT\r\n" +
                sjis("ファイル B.TXT がありません。 There is no file B.TXT on the disk.\n") + kEnd,
            run.error);
  EXPECT_EQ(text, run.output);
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, namesIn(dir.path()));
}

TEST(FaultTest, ReadErrorOnAnInputRemovesItsOutput) {
  TempDir dir;
  // Reading a process's own memory at offset 0 fails with EIO: a plain file
  // to the search, a disk error to the read.
  fs::create_symlink("/proc/self/mem", dir / "B.TXT");
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult r = runKestrune({"b"}, options);
  EXPECT_EQ(10, r.status);
  EXPECT_EQ(kStart + "from B.TXT to B.KE\r\n" +
                sjis("ディスクが途中でおかしくなりました。 Disk error.\n") + kEnd,
            r.err);
  EXPECT_EQ(std::vector<std::string>{"B.TXT"}, namesIn(dir.path()));
}

TEST(FaultTest, AllBackupNamesTaken) {
  struct Case {
    int taken;  // of $AA..$YY, in order
    int status;
    std::string message;
    const char* backup;  // where the previous output is afterwards
  };
  const Case kCases[] = {
      {624, 0,
       sjis("従前のファイル DOC\\A.KE は DOC\\A.$YY と名を変えました。 Older file DOC\\A.KE "
            "has been renamed as DOC\\A.$YY.\n") +
           "from DOC\\A.TXT to DOC\\A.KE\r\n",
       "doc/A.$YY"},
      {625, 2, sjis("バックアップファイルが作れません。 Can't bak up.\n"), "doc/A.KE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.taken);
    TempDir dir;
    int made = 0;
    for (char first = 'A'; first <= 'Y'; ++first) {
      for (char second = 'A'; second <= 'Y' && made < c.taken; ++second, ++made) {
        dir.write(std::string("doc/A.$") + first + second, "backup\r\n");
      }
    }
    dir.write("doc/A.KE", "previous output\r\n");
    makeOlder(dir / "doc/A.KE");
    dir.write("doc/a.txt", "text\r\n");
    const std::vector<std::string> before = namesIn(dir / "doc");
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runKestrune({"doc\\a.txt"}, options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(kStart + c.message + kEnd, r.err);
    EXPECT_EQ("previous output\r\n", dir.read(c.backup));
    EXPECT_EQ("text\r\n", dir.read("doc/a.txt"));
    if (c.status != 0) {
      EXPECT_EQ(before, namesIn(dir / "doc"));
    } else {
      EXPECT_EQ("text\r\n", dir.read("doc/A.KE"));
    }
  }
}

// A pattern of `n` bytes that is all directories but its name part *.KE,
// the directories `width` bytes long or shorter, as a host takes them.
std::string directoriesPattern(std::size_t n, std::size_t width = 2) {
  std::string pattern;
  while (pattern.size() < n - 4) {
    const std::size_t left = n - 4 - pattern.size();
    // A last directory of one byte would be a bare separator.
    const std::size_t take = left <= width ? left : left - width >= 2 ? width : width - 1;
    pattern += std::string(take - 1, 'D') + "/";
  }
  return pattern + "*.KE";
}

// A target argument is a path the host can take: 4,095 bytes with its
// default extension and no name over 255, or it is refused by name; an
// output path fits 4,095 bytes with a name of up to 255, or the run ends
// with a message naming its input, after which nothing is made. Either
// way "End" follows and the status is 255.
TEST(FaultTest, ArgumentsAndPatternsAtAndPastTheirLimits) {
  struct Case {
    std::string name;
    std::vector<std::string> args;  // the file a.txt (or the long one) exists
    int status;
    std::string err;                 // after the start line
    std::vector<std::string> after;  // the directory's names afterwards
  };
  const auto nameOf = [](std::size_t n) { return std::string(n - 4, 'n') + ".txt"; };
  const auto upper = [](std::size_t n) { return std::string(n, 'N'); };
  const auto refused = [](const std::string& a) {
    return sjis("パス " + a + " は長すぎます。 The path " + a + " is too long.\n") + kEnd;
  };
  const std::string outputTooLong =
      sjis("ファイル A.TXT の出力先のパスが長すぎます。 The output path for A.TXT is too long.\n") +
      kEnd;
  const std::string n255 = "OUT/" + upper(252) + ".KE", n256 = "OUT/" + upper(253) + ".KE";
  // What a run writes that makes every directory of `pattern` and
  // converts a.txt into it.
  const auto madeAndConverted = [](const std::string& pattern) {
    std::string err, prefix;
    for (const char c : pattern.substr(0, pattern.size() - 4)) {
      if (c == '/') {
        err += sjis("ディレクトリ " + prefix + " を作りました。 Directory " + prefix + " is made.\n");
      }
      prefix += c == '/' ? '\\' : c;
    }
    return err + "from A.TXT to " + prefix + "A.KE\r\n" + kEnd;
  };
  std::vector<Case> cases = {
      {"target of 1 byte", {"a"}, 0, "from A.TXT to A.KE\r\n" + kEnd, {"A.KE", "a.txt"}},
      // The longest name: 251 + ".KE" is 254 bytes, 251 + ".TXT" 255.
      {"target of a 255-byte name", {nameOf(255)}, 0,
       "from " + upper(251) + ".TXT to " + upper(251) + ".KE\r\n" + kEnd,
       {upper(251) + ".KE", "a.txt", nameOf(255)}},
      {"target of a 256-byte name", {nameOf(256)}, 255, refused(nameOf(256)), {"a.txt"}},
      {"target of 252 bytes without an extension", {std::string(252, 'n')}, 255,
       refused(std::string(252, 'n')), {"a.txt"}},
      {"target of 4000 bytes", {std::string(3996, 'n') + ".txt"}, 255,
       refused(std::string(3996, 'n') + ".txt"), {"a.txt"}},
      {"pattern of 1 byte", {"/~*", "a"}, 0, "from A.TXT to A.\r\n" + kEnd, {"A.", "a.txt"}},
      {"pattern naming an output with a 255-byte name", {"/~" + n255, "a"}, 0,
       sjis("ディレクトリ OUT を作りました。 Directory OUT is made.\n") + "from A.TXT to OUT\\" +
           upper(252) + ".KE\r\n" + kEnd,
       {"OUT", "a.txt"}},
      {"pattern naming an output with a 256-byte name", {"/~" + n256, "a"}, 255, outputTooLong,
       {"a.txt"}},
  };
  // An output path of 1,000 bytes, and one of 4,000 (the output is written
  // beside its name under a temporary one some twenty bytes longer, which
  // must fit the host's path too).
  for (const std::size_t n : {1000u, 4000u}) {
    const std::string pattern = directoriesPattern(n, 200);
    cases.push_back({"pattern of " + std::to_string(n) + " bytes of directories",
                     {"/~" + pattern, "a"}, 0, madeAndConverted(pattern), {std::string(199, 'D'), "a.txt"}});
  }
  for (const std::size_t n : {4096u, 5000u}) {
    cases.push_back({"pattern of " + std::to_string(n) + " bytes of directories",
                     {"/~" + directoriesPattern(n, 200), "a"}, 255, outputTooLong, {"a.txt"}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("a.txt", "text\r\n");
    const std::string& last = c.args.back();
    if (last.size() > 4 && last.size() <= 255 && last.compare(last.size() - 4, 4, ".txt") == 0) {
      dir.write(last, "long name\r\n");
    }
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runKestrune(c.args, options);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(kStart + c.err, r.err);
    EXPECT_EQ(c.after, namesIn(dir.path()));
  }
}

// Path scanning passes over the second byte of a two-byte character: a
// trail 0x5C is no separator and a trail 0x62 no letter to upper-case, in
// targets, patterns, found names and the directories made; a lead byte at
// the end of a name takes the next byte, whatever it is, as its trail.
TEST(FaultTest, LeadBytesAndTrailBytesInPaths) {
  const std::string so = "\x83\x5C";  // ソ
  const std::string tsu = "\x83\x62";  // ッ
  struct Case {
    const char* name;
    std::vector<std::string> files;  // made before the run
    std::vector<std::string> args;
    std::string err;  // between the start and the end line
    std::string output;  // a file that must exist afterwards
  };
  const Case kCases[] = {
      {"directory ending in a trail 0x5C", {so + "/a.txt"}, {so + "\\a.txt"},
       "from " + so + "\\A.TXT to " + so + "\\A.KE\r\n", so + "/A.KE"},
      {"the same, found by recursion", {so + "/a.txt"}, {"/*", "*"},
       "from " + so + "\\A.TXT to " + so + "\\A.KE\r\n", so + "/A.KE"},
      {"directory with a lower-case trail", {tsu + "/a.txt"}, {tsu + "/a.txt"},
       "from " + tsu + "\\A.TXT to " + tsu + "\\A.KE\r\n", tsu + "/A.KE"},
      {"pattern directory ending in a trail 0x5C", {"a.txt"}, {"/~" + so + "\\*.KE", "a"},
       sjis("ディレクトリ ソ を作りました。 Directory ソ is made.\n") + "from A.TXT to " + so +
           "\\A.KE\r\n",
       so + "/A.KE"},
      // Its "." after the lead byte is a trail, so the name has no
      // extension and keeps all of its bytes.
      {"file name ending in a lone lead byte", {"abc\x83"}, {"*.*"},
       "from ABC\x83 to ABC\x83.KE\r\n", "ABC\x83.KE"},
      {"target ending in a lone lead byte", {"abc\x83.txt"}, {"abc\x83"},
       "from ABC\x83.TXT to ABC\x83.TXT.KE\r\n", "ABC\x83.TXT.KE"},
      // Fault guarded: a directory whose name ends in a lead byte made a
      // recursive run search its parent again, deeper and deeper, until
      // the stack ran out. No path reaches inside it, so it is passed by;
      // the file beside it whose name goes on with 0x5C is converted once.
      {"directory ending in a lone lead byte, recursion", {"d\x83/a.txt", "d\x83\\x.txt"},
       {"/*", "*"}, "from D\x83\\X.TXT to D\x83\\X.KE\r\n", "D\x83\\X.KE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const std::string& f : c.files) dir.write(f, "text\r\n");
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runKestrune(c.args, options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kStart + c.err + kEnd, r.err);
    EXPECT_EQ("text\r\n", dir.read(c.output));
    for (const std::string& f : c.files) EXPECT_EQ("text\r\n", dir.read(f));
  }
}

// Fault guarded: a name that begins with a letter and ":" is a drive to a
// program path, so the file x:a.txt was opened as a.txt (the host has no
// drives) and converted in its place; a directory x: sent a recursion into
// the host's root. Neither is yielded by a search any more, nor a name with
// "\", which a program path splits; and each is named, since a search that
// passes a file by without a word has it taken for converted. (The
// directory case is pinned
// against the in-memory tree in tests/targets: here a return of the fault
// would walk the whole disk.)
TEST(FaultTest, NamesThatNoPathReachesAreNamedAndPassedBy) {
  TempDir dir;
  dir.write("a.txt", "plain\r\n");
  dir.write("x:a.txt", "colon\r\n");
  dir.write("b\\c.txt", "backslash\r\n");
  ProcessOptions options;
  options.workingDirectory = dir.path();
  const ProcessResult r = runKestrune({"*"}, options);
  EXPECT_EQ(3, r.status);
  const auto passedBy = [](const std::string& name) {
    return sjis(name + " はパスで指せない名前（\\ かドライブの :）なので飛ばします。 " + name +
                " is passed by: no path can name it (a \\ or a drive's : in its name).\n");
  };
  // Told in the host's order of the names, before the conversions.
  const std::string progress = "from A.TXT to A.KE\r\n";
  const std::string x = passedBy("x:a.txt"), b = passedBy("b\\c.txt");
  EXPECT_TRUE(r.err == kStart + x + b + progress + kEnd ||
              r.err == kStart + b + x + progress + kEnd)
      << r.err;
  EXPECT_EQ((std::vector<std::string>{"A.KE", "a.txt", "b\\c.txt", "x:a.txt"}),
            namesIn(dir.path()));
  EXPECT_EQ("plain\r\n", dir.read("A.KE"));
}

// A tree 100 levels deep (T/d/d/...), with a link at level 1 back to T and
// one at level 100 back to level 1. The recursion must pass both links by,
// so it ends and converts each file once, at every depth: 100 levels of
// "D\\" are far within what a host path takes.
TEST(FaultTest, DeepTreeWithLinkCyclesConvertsEachFileOnce) {
  const std::vector<int> kLevels[] = {{0, 1, 2, 50, 56}, {0, 57, 99, 100}};
  for (const std::vector<int>& levels : kLevels) {
    SCOPED_TRACE(levels.size());
    TempDir dir;
    std::string level = dir / "T";
    std::vector<std::string> levelPaths;
    for (int depth = 0; depth <= 100; ++depth) {
      fs::create_directories(level);
      levelPaths.push_back(level);
      level += "/d";
    }
    fs::create_directory_symlink("..", levelPaths[1] + "/up");
    fs::create_directory_symlink(levelPaths[1], levelPaths[100] + "/loop");
    std::string expected;
    for (const int depth : levels) {
      std::string name = "T";
      for (int i = 0; i < depth; ++i) name += "\\D";
      name += "\\F.";
      dir.write(levelPaths[depth].substr(dir.path().size() + 1) + "/f.txt",
                "level " + std::to_string(depth) + "\r\n");
      expected += "from " + name + "TXT to " + name + "KE\r\n";
    }
    ProcessOptions options;
    options.workingDirectory = dir.path();
    const ProcessResult r = runKestrune({"/*", "t\\*"}, options);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(kStart + expected + kEnd, r.err);
    for (const int depth : levels) {
      SCOPED_TRACE(depth);
      EXPECT_TRUE(fs::exists(levelPaths[depth] + "/F.KE"));
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
