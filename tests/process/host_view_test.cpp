// Whole runs as a user of the host meets them: absolute paths, directories
// where an output should go, the modes of outputs, names the user cannot
// read, names that differ in case, long paths and UTF-8 names.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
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

// As a user whom the permissions bind (nobody, when the tests run as root):
// every directory and file the run cannot read is named with its cause, the
// rest is converted, and the status after "End" is 3.
TEST(HostViewProcessTest, UnreadableDirectoriesAndInputsAreToldNotSkipped) {
  if (const std::string why = unprivilegedRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir dir;
  dir.write("t/a.txt", "alpha\r\n");
  dir.write("t/secret.txt", "no one may read this\r\n");
  dir.write("t/locked/x.txt", "behind a closed door\r\n");
  dir.write("t/enter_only/c.txt", "found by name\r\n");
  dir.write("t/list_only/d.txt", "seen, not reached\r\n");
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{
           {"", 0777}, {"t", 0777}, {"t/secret.txt", 0}, {"t/locked", 0},
           {"t/enter_only", 0333}, {"t/list_only", 0666}}) {
    ASSERT_EQ(0, chmod((dir / path).c_str(), mode)) << path;
  }
  ProcessOptions in;
  in.workingDirectory = dir.path();
  in.unprivileged = true;

  ProcessResult r = runKestrune({"/*", "t/*.txt"}, in);
  EXPECT_EQ(3, r.status);
  for (const std::string& line : {
           std::string("from T\\A.TXT to T\\A.KE\n"),
           std::string("ファイル T\\secret.txt が読めません（Permission denied）。 File "
                       "T\\secret.txt can't be read: Permission denied.\n"),
           std::string("ディレクトリ T\\LOCKED が読めません（Permission denied）。 Directory "
                       "T\\LOCKED can't be read: Permission denied.\n"),
           std::string("ディレクトリ T\\ENTER_ONLY が読めません（Permission denied）。 "
                       "Directory T\\ENTER_ONLY can't be read: Permission denied.\n"),
           std::string("ディレクトリ T\\LIST_ONLY が読めません（Permission denied）。 "
                       "Directory T\\LIST_ONLY can't be read: Permission denied.\n")}) {
    EXPECT_NE(std::string::npos, r.err.find(sjis(line))) << line;
  }
  EXPECT_EQ(0u, r.err.rfind(kStart, 0));
  EXPECT_EQ(r.err.size() - kEnd.size(), r.err.rfind(kEnd));
  EXPECT_TRUE(dir.exists("t/A.KE"));

  // A name asked for exactly is found where the directory may be entered
  // but not read, as cat finds it.
  r = runKestrune({"t/enter_only/c.txt"}, in);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(kStart + "from T\\ENTER_ONLY\\C.TXT to T\\ENTER_ONLY\\C.KE\r\n" + kEnd, r.err);
}

// Fault guarded: with folders doc and Doc, doc/a.txt was converted into
// Doc/A.KE, and doc/*.txt stopped at a file of doc that Doc lacks; of a.txt
// and A.TXT, which both derive A.KE, one was "not renewed". The spelling the
// user typed wins; a search yields one spelling per folded name, the one
// the program's upper-cased paths reach, and names each other one.
TEST(HostViewProcessTest, NamesThatDifferOnlyInCaseReachOneFileEach) {
  const std::string twinTop = sjis(
      "a.txt は A.TXT と大文字小文字だけが違うので飛ばします。 a.txt is passed by: it "
      "differs from A.TXT only in case.\n");
  const std::string twinDoc = sjis(
      "doc は Doc と大文字小文字だけが違うので飛ばします。 doc is passed by: it differs "
      "from Doc only in case.\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // between the start and the end line
    std::vector<std::pair<std::string, std::string>> outputs;  // host path, text
    std::vector<std::string> absent;
  };
  const Case kCases[] = {
      {{"doc/a.txt"}, 0, "from DOC\\A.TXT to DOC\\A.KE\r\n", {{"doc/A.KE", "doc a\r\n"}},
       {"Doc/A.KE"}},
      {{"Doc/a.txt"}, 0, "from DOC\\A.TXT to DOC\\A.KE\r\n", {{"Doc/A.KE", "Doc a\r\n"}},
       {"doc/A.KE"}},
      {{"/_", "doc/*.txt"}, 0,
       "from DOC\\A.TXT to DOC\\A.KE\r\nfrom DOC\\B.TXT to DOC\\B.KE\r\n",
       {{"doc/A.KE", "doc a\r\n"}, {"doc/B.KE", "doc b\r\n"}}, {"Doc/A.KE"}},
      {{"a.txt"}, 0, "from A.TXT to A.KE\r\n", {{"A.KE", "lower\r\n"}}, {}},
      // Nothing derives Doc from doc: the upper-case spelling, else the
      // first in byte order, is the one reached.
      {{"/*", "/_", "*.txt"}, 3,
       twinTop + twinDoc + "from A.TXT to A.KE\r\nfrom DOC\\A.TXT to DOC\\A.KE\r\n",
       {{"A.KE", "upper\r\n"}, {"Doc/A.KE", "Doc a\r\n"}}, {"doc/A.KE"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.back());
    TempDir dir;
    dir.write("doc/a.txt", "doc a\r\n");
    dir.write("doc/b.txt", "doc b\r\n");
    dir.write("Doc/a.txt", "Doc a\r\n");
    dir.write("a.txt", "lower\r\n");
    dir.write("A.TXT", "upper\r\n");
    ProcessOptions in;
    in.workingDirectory = dir.path();
    ProcessResult r = runKestrune(c.args, in);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(kStart + c.err + kEnd, r.err);
    for (const auto& [path, text] : c.outputs) EXPECT_EQ(text, dir.read(path)) << path;
    for (const std::string& path : c.absent) EXPECT_FALSE(dir.exists(path)) << path;
    // Run again, every output is judged by its own input's time.
    r = runKestrune(c.args, in);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(std::string::npos, r.err.find("\nfrom ")) << r.err;
  }
}

// On a UTF-8 host names are UTF-8 outside and Shift-JIS inside: found,
// resolved, created and typed names cross at the boundary, and the messages
// are UTF-8. Shift-JIS names of old archives are taken as their bytes; a
// name that Shift-JIS cannot hold is named and passed by. Lists sort by the
// Shift-JIS bytes, the program's view: plain < あ < 漢字 < 日本.
TEST(HostViewProcessTest, Utf8NamesOnAUtf8Host) {
  const std::string nihonSjis = "\x93\xfa\x96\x7b";  // 日本, as an old archive has it
  const auto noForm = [](const std::string& shownName) {
    return shownName + " はシフトJISで表せないので飛ばします。 " + shownName +
           " is passed by: its name has no Shift-JIS form.\n";
  };
  struct Case {
    std::string environment;  // of the host's character set
    std::vector<std::string> args;
    int status;
    std::string err;  // UTF-8, LF; between the start and the end line
    std::vector<std::string> outputs;  // host names, each converted from its input
  };
  const Case kCases[] = {
      {"KESTRUNE_HOST_UTF8=1", {"/*", "/_", "*.txt"}, 3,
       noForm("café.txt") + noForm("あ\\é.txt") +
           "from PLAIN.TXT to PLAIN.KE\n"
           "from あ.TXT to あ.KE\n"
           "from あ\\B.TXT to あ\\B.KE\n"
           "from あ\\テスト\\深い.TXT to あ\\テスト\\深い.KE\n"
           "from 漢字.TXT to 漢字.KE\n"
           "from 日本.TXT to 日本.KE\n",
       {"PLAIN.KE", "あ.KE", "あ/B.KE", "あ/テスト/深い.KE", "漢字.KE", "日本.KE"}},
      {"KESTRUNE_HOST_UTF8=1", {"あ/テスト/深い"}, 0,
       "from あ\\テスト\\深い.TXT to あ\\テスト\\深い.KE\n", {"あ/テスト/深い.KE"}},
      {"KESTRUNE_HOST_UTF8=1", {"/~出力/*.KE", "あ.txt"}, 0,
       "ディレクトリ 出力 を作りました。 Directory 出力 is made.\nfrom あ.TXT to 出力\\あ.KE\n",
       {"出力/あ.KE"}},
      {"LC_ALL=C.UTF-8", {"漢字.txt"}, 0, "from 漢字.TXT to 漢字.KE\n", {"漢字.KE"}},
      // Any other character set: names are bytes, as they always were, and
      // a UTF-8 byte in a lead range takes the "." after it: あ.txt is
      // looked for as あ.txt.txt, and found nowhere. The messages are
      // Shift-JIS.
      {"KESTRUNE_HOST_UTF8=0", {"あ.txt"}, 3,
       "あ.TXT.TXT" + toShiftJis(" に当たるファイルが見つかりません。 No file to convert was "
                                 "found for ") +
           "あ.TXT.TXT.\n",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.environment + " " + c.args.back());
    TempDir dir;
    for (const char* name : {"plain.txt", "あ.txt", "漢字.txt", "café.txt", "あ/b.txt",
                             "あ/é.txt", "あ/テスト/深い.txt"}) {
      const std::string path = name;
      dir.write(path, path.substr(path.rfind('/') + 1) + "\r\n");
    }
    dir.write(nihonSjis + ".txt", "日本.txt\r\n");
    ProcessOptions in;
    in.workingDirectory = dir.path();
    in.environment = {"LC_ALL=C", c.environment};
    const ProcessResult r = runKestrune(c.args, in);
    EXPECT_EQ(c.status, r.status);
    // UTF-8 messages end their lines as the host's text does; Shift-JIS
    // ones keep CR LF.
    const bool utf8 = c.environment != "KESTRUNE_HOST_UTF8=0";
    EXPECT_EQ(utf8 ? "Kestrune.exe\n" + c.err + "End\n" : kStart + crlf(c.err) + kEnd, r.err);
    for (const std::string& output : c.outputs) {
      SCOPED_TRACE(output);
      ASSERT_TRUE(dir.exists(output));
      // Each input holds its own name; ASCII letters of outputs are capital.
      std::string name = output.substr(output.rfind('/') + 1);
      name = name.substr(0, name.size() - 3) + ".txt\r\n";
      for (char& ch : name) {
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      }
      EXPECT_EQ(name, dir.read(output));
    }
    // Inputs are never changed, whatever their names.
    EXPECT_EQ("日本.txt\r\n", dir.read(nihonSjis + ".txt"));
    EXPECT_EQ("café.txt\r\n", dir.read("café.txt"));
  }
}

// The names in the directory `path`, sorted.
std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A UTF-8 name, typed or found, is taken only where its Shift-JIS form reads
// back as the very same name; read otherwise, its bytes named another file or
// one that nobody asked for.
TEST(HostViewProcessTest, NamesWithoutAShiftJisFormNameNoFile) {
  const auto noForm = [](const std::string& name) {
    return name + " はシフトJISで表せないので飛ばします。 " + name +
           " is passed by: its name has no Shift-JIS form.\n";
  };
  const auto noPattern = [](const std::string& pattern) {
    return "出力先 " + pattern + " はシフトJISで表せません。 The output pattern " + pattern +
           " has no Shift-JIS form.\n";
  };
  struct Case {
    std::vector<std::string> files;  // each holds its own name
    std::vector<std::string> args;
    int status;
    std::string err;  // UTF-8, LF; between the start and the end line
    std::vector<std::string> made;  // names the run adds, each from a－b.txt
  };
  // U+2212 and U+FF0D share 81 7C, which reads back as U+FF0D; U+301C
  // becomes 81 60, which reads back as U+FF5E.
  const Case kCases[] = {
      {{"a−b.txt", "a－b.txt"}, {"a−b.txt"}, 3, noForm("a−b.txt"), {}},
      {{"a−b.txt", "a－b.txt"}, {"*.txt"}, 3,
       noForm("a−b.txt") + "from A－B.TXT to A－B.KE\n", {"A－B.KE"}},
      // What the pattern matched is passed by, so it found nothing to convert.
      {{"〜波.txt"}, {"*.txt"}, 3,
       noForm("〜波.txt") + "*.TXT に当たるファイルが見つかりません。 No file to convert was "
                           "found for *.TXT.\n",
       {}},
      {{"é.txt"}, {"é.txt"}, 3, noForm("é.txt"), {}},
      {{"a－b.txt"}, {"é", "a－b.txt"}, 3, noForm("é") + "from A－B.TXT to A－B.KE\n",
       {"A－B.KE"}},
      {{"a－b.txt"}, {"/~café/*.ke", "a－b.txt"}, 255, noPattern("café/*.ke"), {}},
      {{"a－b.txt"}, {"/-😀.ke", "a－b.txt"}, 255, noPattern("😀.ke"), {}},
      // Standard input is not read either.
      {{}, {"/~😀.ke"}, 255, noPattern("😀.ke"), {}},
      // The last output pattern is the one that counts.
      {{"a－b.txt"}, {"/~café.ke", "/~OUT.KE", "a－b.txt"}, 0,
       "from A－B.TXT to OUT.KE\n", {"OUT.KE"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    TempDir dir;
    for (const std::string& name : c.files) dir.write(name, name + "\r\n");
    ProcessOptions in;
    in.workingDirectory = dir.path();
    in.environment = {"LC_ALL=C", "KESTRUNE_HOST_UTF8=1"};
    in.input = "standard input must not be read\n";
    const ProcessResult r = runKestrune(c.args, in);
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ("Kestrune.exe\n" + c.err + "End\n", r.err);
    EXPECT_EQ("", r.out);
    std::vector<std::string> expected = c.files;
    expected.insert(expected.end(), c.made.begin(), c.made.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, namesIn(dir.path()));
    for (const std::string& output : c.made) EXPECT_EQ("a－b.txt\r\n", dir.read(output));
  }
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
