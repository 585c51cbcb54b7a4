// What a user gets: the installed program and its manual page, and a page
// that renders cleanly and tells the truth about the program's data.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process_runner.h"
#include "wrap/char_classes.h"

namespace kestrune::testing {
namespace {

// Checks the program as installed and the manual page as data. One test installs the build into a
// temporary prefix, runs the installed binary for its help and for a wrapped text, and compares
// the installed page with the source page. The others read the page from the source tree: external
// tools lint it, and its text is searched for the line-break sets compiled into the tests and for
// the options in the long help. The tests share no changing state, so they can run in any order.
const std::string kManualPage =
    std::string(KESTRUNE_SOURCE_DIR) + "/docs/kestrune.1";

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The name travels as $0, so the shell never parses it as part of the command.
bool hasTool(const std::string& name) {
  return runProcess("/bin/sh", {"-c", "command -v \"$0\"", name}).status == 0;
}

// The program is <build>/src/kestrune.
std::string buildDirectory() {
  return std::filesystem::path(KESTRUNE_BINARY).parent_path().parent_path();
}

TEST(InstallTest, InstalledProgramRunsAndItsManualPageIsInPlace) {
  TempDir prefix;
  const ProcessResult install =
      runProcess("/bin/sh", {"-c", "cmake --install \"$0\" --prefix \"$1\"",
                             buildDirectory(), prefix.path()});
  ASSERT_EQ(0, install.status) << install.out << install.err;

  const std::string program = prefix / "bin/kestrune";
  const ProcessResult help = runProcess(program, {"/?"});
  EXPECT_EQ(0, help.status);
  EXPECT_EQ("", help.out);
  const std::string helpText =
      readFile(std::string(KESTRUNE_SOURCE_DIR) + "/tests/data/help.txt");
  EXPECT_EQ("Kestrune.exe\r\n" + crlf(toShiftJis(helpText)), help.err);

  ProcessOptions filter;
  filter.input = toShiftJis("あいうえお、。」かきく\n");
  const ProcessResult wrapped = runProcess(program, {"/w10", "/~"}, filter);
  EXPECT_EQ(0, wrapped.status);
  EXPECT_EQ(toShiftJis("あいうえ\r\nお、。」か\r\nきく\r\n"), wrapped.out);

  // The page is installed compressed, with the package's copyright and
  // changelog beside the other documents.
  EXPECT_FALSE(std::filesystem::exists(prefix / "share/man/man1/kestrune.1"));
  const ProcessResult page = runProcess(
      "/bin/sh", {"-c", "gzip -dc \"$0\"", prefix / "share/man/man1/kestrune.1.gz"});
  EXPECT_EQ(0, page.status) << page.err;
  EXPECT_EQ(readFile(kManualPage), page.out);
  EXPECT_EQ(readFile(std::string(KESTRUNE_SOURCE_DIR) + "/docs/copyright"),
            readFile(prefix / "share/doc/kestrune/copyright"));
  const ProcessResult changes = runProcess(
      "/bin/sh", {"-c", "gzip -dc \"$0\"", prefix / "share/doc/kestrune/changelog.gz"});
  EXPECT_EQ(0, changes.status) << changes.err;
  EXPECT_EQ(0u, changes.out.rfind("kestrune (", 0)) << changes.out;
}

// The Debian package, as cpack builds it, holds nothing that lintian calls
// an error: a page compressed, a copyright file, a changelog.
TEST(InstallTest, DebianPackagePassesLintianWithoutAnError) {
  if (!hasTool("lintian") || !hasTool("cpack")) {
    GTEST_SKIP() << "lintian or cpack is not installed (.ci/run installs them)";
  }
  TempDir out;
  const ProcessResult pack = runProcess(
      "/bin/sh", {"-c", "cpack -G DEB --config \"$0/CPackConfig.cmake\" -B \"$1\"",
                  buildDirectory(), out.path()});
  ASSERT_EQ(0, pack.status) << pack.out << pack.err;
  const ProcessResult lint = runProcess(
      "/bin/sh", {"-c", "lintian --tag-display-limit 0 \"$0\"/kestrune_*.deb", out.path()});
  // Status 2 is lintian's own failure; 1 means tags were found, which may be
  // warnings only.
  ASSERT_NE(2, lint.status) << lint.out << lint.err;
  std::istringstream tags(lint.out);
  for (std::string line; std::getline(tags, line);) {
    EXPECT_NE(0u, line.rfind("E: ", 0)) << line;
  }
}

TEST(ManualPageTest, RendersWithoutWarnings) {
  bool checked = false;
  if (hasTool("groff")) {
    // As man(1) renders it: preconv for the UTF-8 text, every warning on.
    const ProcessResult r = runProcess(
        "/bin/sh",
        {"-c", "groff -ww -k -man -Tutf8 -z \"$0\" 2>&1", kManualPage});
    // -z suppresses the formatted page and 2>&1 sends the warnings to the captured output, so
    // empty output means no warning.
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    checked = true;
  }
  if (hasTool("mandoc")) {
    const ProcessResult r = runProcess(
        "/bin/sh", {"-c", "mandoc -Tlint -W warning \"$0\" 2>&1", kManualPage});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    checked = true;
  }
  if (!checked) GTEST_SKIP() << "neither groff nor mandoc is installed";
}

// The lines of the page's unfilled blocks (.nf to .fi), where the sets stand,
// in Shift-JIS, with the roff escape for the hyphen-minus undone.
std::vector<std::string> unfilledLinesInShiftJis() {
  std::istringstream page(readFile(kManualPage));
  std::string block;
  bool unfilled = false;
  for (std::string line; std::getline(page, line);) {
    if (line == ".nf" || line == ".fi") {
      unfilled = line == ".nf";
    } else if (unfilled) {
      // Undone before the conversion, because a Shift-JIS trail byte can itself be 0x5C, the
      // backslash: ソ followed by a hyphen would look like the escape.
      for (std::size_t at; (at = line.find("\\-")) != std::string::npos;) {
        line.replace(at, 2, "-");
      }
      block += line + "\n";
    }
  }
  std::vector<std::string> lines;
  // Splitting after the conversion is sound, since no Shift-JIS trail byte is a line feed.
  std::istringstream converted(toShiftJis(block));
  for (std::string line; std::getline(converted, line);) lines.push_back(line);
  return lines;
}

TEST(ManualPageTest, ListsTheLineBreakSetsOfTheProgram) {
  const std::vector<std::string> lines = unfilledLinesInShiftJis();
  struct Case {
    const char* name;
    const char* bytes;
  };
  const Case kCases[] = {
      {"lineStartForbiddenWide", lineStartForbiddenWide},
      {"lineStartForbiddenNarrow", lineStartForbiddenNarrow},
      {"lineEndForbiddenWide", lineEndForbiddenWide},
      {"lineEndForbiddenNarrow", lineEndForbiddenNarrow},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    bool found = false;
    // The whole line must match, so a character missing, added or moved on the page fails the
    // test.
    for (const std::string& line : lines) found = found || line == c.bytes;
    EXPECT_TRUE(found) << "no line of the page holds exactly this set";
  }
}

// Every option of the --help text, letter and long name alike, has its
// entry in the manual page.
TEST(ManualPageTest, DescribesEveryOptionOfTheHelp) {
  const std::string page = readFile(kManualPage);
  std::istringstream help(
      readFile(std::string(KESTRUNE_SOURCE_DIR) + "/tests/data/long-help.txt"));
  const auto escaped = [](const std::string& text) {
    std::string roff;
    for (const char c : text) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    return roff;
  };
  bool inOptions = false;
  int options = 0;
  for (std::string line; std::getline(help, line);) {
    if (line == "option") {
      inOptions = true;
      continue;
    }
    if (!inOptions || line.empty()) continue;
    SCOPED_TRACE(line);
    if (line[0] != ' ') {
      const std::string letter = escaped(line.substr(0, 1));
      EXPECT_TRUE(page.find("\n.B /" + letter + "\n") != std::string::npos ||
                  page.find("\n.BR /" + letter + " ") != std::string::npos ||
                  page.find("\n.BI /" + letter + " ") != std::string::npos);
      ++options;
    }
    const std::size_t dashes = line.find(" --");
    if (dashes != std::string::npos) {
      std::string name = line.substr(dashes + 1);
      name = name.substr(0, name.find_first_of(" =,"));
      EXPECT_NE(std::string::npos, page.find(escaped(name))) << name;
      ++options;
    }
  }
  EXPECT_LT(0, options) << "the help lists no option";
}

}  // namespace
}  // namespace kestrune::testing
