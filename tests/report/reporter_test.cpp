/*
 * Drives a Reporter against an in-memory error stream and compares the exact bytes, line ends
 * included, with the expected text. The first two tests run tables of calls, one for notices that
 * return and one for fatal messages that throw FatalError with a status. The gathering test then
 * shows when held messages reach the stream, both at a normal end and while an exception unwinds.
 * The last two cover the help text, built from a data file, and the start and end of the version
 * line.
 */
#include "report/reporter.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "report/fatal.h"
#include "support/memory_streams.h"
#include "support/process_runner.h"

namespace kestrune {
namespace {

using testing::crlf;
using testing::StringOutput;
using testing::toShiftJis;

// A path with a Shift-JIS name whose trail byte is "\" (ソ), as messages
// show paths: the bytes must pass through untouched.
const std::string kPath = "DOC\\\x83\x5C\\A.KE";

// The messages as a user reads them, turned into the program's bytes by
// iconv rather than by the program's own literals.
TEST(ReporterTest, NoticesAreWholeLinesOfTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(Reporter&)> report;
    // Written with its CR LF in full, unlike the fatal table below, whose texts end in LF and go
    // through crlf() first.
    std::string expected;
  };
  const Case kCases[] = {
      {"start", [](Reporter& r) { r.startLine(); }, "Kestrune.exe\r\n"},
      {"end", [](Reporter& r) { r.endLine(); }, "End\r\n"},
      {"progress to a file", [](Reporter& r) { r.progress("A.TXT", "A.KE"); },
       "from A.TXT to A.KE\r\n"},
      {"progress to standard output", [](Reporter& r) { r.progress("A.TXT", nullptr); },
       "from A.TXT\r\n"},
      {"progress of standard input to a file",
       [](Reporter& r) { r.progress(nullptr, "A.KE"); }, " to A.KE\r\n"},
      {"progress of standard input", [](Reporter& r) { r.progress(nullptr, nullptr); },
       "\r\n"},
      {"not renewed", [](Reporter& r) { r.notRenewed(kPath); },
       kPath + toShiftJis(" は更新しません。 The file ") + kPath +
           " is not to be renewed.\r\n"},
      {"renamed", [](Reporter& r) { r.renamed("A.KE", "A.$AA"); },
       toShiftJis("従前のファイル A.KE は A.$AA と名を変えました。 ") +
           "Older file A.KE has been renamed as A.$AA.\r\n"},
      {"directory made", [](Reporter& r) { r.directoryMade(kPath); },
       toShiftJis("ディレクトリ ") + kPath + toShiftJis(" を作りました。 ") +
           "Directory " + kPath + " is made.\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new stream and Reporter for each case, so that the text compared holds nothing from the
    // case before.
    StringOutput error;
    Reporter report(error);
    c.report(report);
    EXPECT_EQ(c.expected, error.str());
  }
}

TEST(ReporterTest, FatalMessagesEndTheRunWithTheirStatus) {
  struct Case {
    const char* name;
    std::function<void(Reporter&)> report;
    std::string expected;
    // Signed and compared as thrown: the missing file gives -1, not the 255 a shell might show.
    int status;
  };
  const Case kCases[] = {
      {"memory", [](Reporter& r) { r.notEnoughMemory(); },
       toShiftJis("メモリが足りません。 Not enough memory.\n"), 1},
      {"no file", [](Reporter& r) { r.noFile(kPath); },
       toShiftJis("ファイル ") + kPath + toShiftJis(" がありません。 ") +
           "There is no file " + kPath + " on the disk.\n",
       -1},
      {"disk error", [](Reporter& r) { r.diskError(); },
       toShiftJis("ディスクが途中でおかしくなりました。 Disk error.\n"), 10},
      {"backup", [](Reporter& r) { r.cantBackUp(); },
       toShiftJis("バックアップファイルが作れません。 Can't bak up.\n"), 2},
      {"cannot make", [](Reporter& r) { r.cantMake(kPath); },
       toShiftJis("ファイル ") + kPath + toShiftJis(" が作れません。 ") + "File " +
           kPath + " isn't been able to make.\n",
       2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StringOutput error;
    Reporter report(error);
    try {
      c.report(report);
      // ADD_FAILURE does not leave the test, so the text is still compared below when nothing was
      // thrown.
      ADD_FAILURE() << "the run went on";
    } catch (const FatalError& fatal) {
      EXPECT_EQ(c.status, fatal.status);
    }
    EXPECT_EQ(crlf(c.expected), error.str());
  }
}

// Gathered messages are held back until the gathering ends, or until a
// fatal message, which follows them.
TEST(ReporterTest, GatheredMessagesGoOutTogetherInTheirOrder) {
  const std::string made = crlf(toShiftJis("ディレクトリ D を作りました。 Directory D is made.\n"));
  StringOutput error;
  Reporter report(error);
  {
    // The inner block sets the moment the gathering ends: its destructor runs at the closing
    // brace, before the stream is read again.
    const Reporter::Gathering gathered(report);
    report.directoryMade("D");
    report.progress("A.TXT", "D\\A.KE");
    EXPECT_EQ("", error.str());
  }
  EXPECT_EQ(made + "from A.TXT to D\\A.KE\r\n", error.str());
  StringOutput fatalError;
  Reporter fatal(fatalError);
  try {
    // Declared inside the try, so unwinding destroys it before the handler runs. The text is
    // checked after that, and would show a held message written twice.
    const Reporter::Gathering gathered(fatal);
    fatal.directoryMade("D");
    fatal.cantBackUp();
  } catch (const FatalError& ended) {
    EXPECT_EQ(2, ended.status);
  }
  EXPECT_EQ(made + crlf(toShiftJis("バックアップファイルが作れません。 Can't bak up.\n")),
            fatalError.str());
  // With no gathering alive, the next line must go straight out and follow what is already there.
  fatal.endLine();
  EXPECT_EQ(made + crlf(toShiftJis("バックアップファイルが作れません。 Can't bak up.\n")) +
                "End\r\n",
            fatalError.str());
}

TEST(ReporterTest, HelpShowsTheValuesItIsGiven) {
  std::string text = testing::readSourceFile("tests/data/help.txt");
  ASSERT_FALSE(text.empty());
  // Changes the first occurrence only. The searched text must be there: find() would otherwise
  // give npos, and replace() would throw std::out_of_range.
  const auto replace = [&text](const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  // The values passed to help() differ from the 78 and 8 in the data file, so a help text with
  // fixed numbers would fail.
  replace("（デフォルトは78）", "（デフォルトは9999）");
  replace("（デフォルトは8）", "（デフォルトは2）");
  StringOutput error;
  Reporter(error).help(".txt", "*.ke", 9999, 2);
  EXPECT_EQ(crlf(toShiftJis(text)), error.str());
}

TEST(ReporterTest, VersionNamesTheProgram) {
  StringOutput error;
  Reporter(error).version();
  // rfind() with position 0 can match only at the very start, which makes this a test for a
  // prefix. What follows the name is left open.
  EXPECT_EQ(0u, error.str().rfind("Kestrune ", 0));
  EXPECT_EQ("\r\n", error.str().substr(error.str().size() - 2));
}

}  // namespace
}  // namespace kestrune
