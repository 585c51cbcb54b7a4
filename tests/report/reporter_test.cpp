/*
 * Drives a Reporter against in-memory streams and compares every byte it wrote, line ends
 * included. Most tests make one or more calls and then read the stream back; a call for a fatal
 * message must also leave by a thrown FatalError, which the tests catch so that the stream can
 * still be examined. The two tables pin the wording message by message, and the later tests cover
 * what changes the output around it: characters the stream cannot show, gathering, and quiet.
 */
#include "report/reporter.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/host_names.h"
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
    // Takes the Reporter as an argument rather than capturing one, so the loop can hand each row a
    // new one.
    std::function<void(Reporter&)> report;
    std::string expected;
  };
  // A null name drops its half of the progress line but not the line end: without a source the
  // text begins with the space of " to A.KE", and without either only "\r\n" is left. kPath is
  // spliced in between toShiftJis pieces because it is Shift-JIS already; its byte 0x83 cannot
  // start a UTF-8 character.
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
    // Names the row in any failure, since all rows share the same check.
    SCOPED_TRACE(c.name);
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
    int status;
  };
  // These texts end in "\n" and pass through crlf() at the comparison, whereas the table of
  // notices spells out "\r\n" itself. In the last row the call gets ソ as the bytes 83 5C while the
  // expected text has it in UTF-8, so both sides agree only after toShiftJis.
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
      {"output pattern without Shift-JIS",
       [](Reporter& r) { r.outputPatternWithoutShiftJis(kPath); },
       toShiftJis("出力先 ") + kPath + toShiftJis(" はシフトJISで表せません。 ") +
           "The output pattern " + kPath + " has no Shift-JIS form.\n",
       -1},
      {"unknown option", [](Reporter& r) { r.unknownOption("--verbose"); },
       toShiftJis("--verbose というオプションはありません（一覧は --help）。 "
                  "There is no option --verbose (--help lists them).\n"),
       -1},
      {"value missing", [](Reporter& r) { r.optionValueMissing("--width", "2..9999"); },
       toShiftJis("--width には値が要ります（2..9999）。 --width needs a value: 2..9999.\n"),
       -1},
      {"value not taken", [](Reporter& r) { r.optionValueNotTaken("--quiet", "yes"); },
       toShiftJis("--quiet=yes は使えません（--quiet は値を取りません）。 "
                  "--quiet=yes is not valid: --quiet takes no value.\n"),
       -1},
      // The value is passed through as its bytes: ソ ends in a "\".
      {"value refused",
       [](Reporter& r) { r.optionValueRefused("--sort", "\x83\x5C", "ascending|descending"); },
       toShiftJis("--sort=ソ は使えません（--sort の値は ascending|descending）。 "
                  "--sort=ソ is not valid: --sort takes ascending|descending.\n"),
       -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    StringOutput error;
    Reporter report(error);
    // The text has to be written before the throw, as it is compared after the catch. ADD_FAILURE
    // does not leave the test, so a call that returns is reported and its text still checked.
    try {
      c.report(report);
      ADD_FAILURE() << "the run went on";
    } catch (const FatalError& fatal) {
      EXPECT_EQ(c.status, fatal.status);
    }
    EXPECT_EQ(crlf(c.expected), error.str());
  }
}

// A stream that writes code page 932 text as UTF-8, in memory.
class HostCharacterOutput final : public platform::TextOutput {
 public:
  // The one answer that sets this stream apart from StringOutput in the test below, where it
  // decides how a marked name comes out.
  bool showsHostCharacters() const override { return true; }
  const std::string& str() const { return bytes_; }

 protected:
  // Keeps the bytes as they arrive and converts nothing, so str() still holds Shift-JIS sentences
  // and the mark inside a name.
  bool writeRaw(const char* bytes, std::size_t size) override {
    bytes_.append(bytes, size);
    return true;
  }

 private:
  std::string bytes_;
};

// A name with a character that Shift-JIS lacks reaches a UTF-8 error stream
// as the host spells it, and any other stream as <U+XXXX>, in notices,
// fatal messages and gathered lines alike.
TEST(ReporterTest, HostCharactersAreShownAsTheErrorStreamCan) {
  const std::string mark(1, platform::kHostCharacterMark);
  // The mark stands directly before the UTF-8 bytes of the character. C3 A9 gives 3 * 64 + 41 =
  // 233, which is U+00E9, hence <U+00E9> in the plain stream.
  const std::string cafe = "DOC\\caf" + mark + "\xC3\xA9.txt";
  const std::string noForm = toShiftJis(" はシフトJISで表せないので飛ばします。 ");
  const std::string tail = " is passed by: its name has no Shift-JIS form.\r\n";
  StringOutput sjis;
  HostCharacterOutput utf8;
  // Both pointers are cast because a braced list in a range-for needs a single element type.
  for (platform::TextOutput* stream : {static_cast<platform::TextOutput*>(&sjis),
                                       static_cast<platform::TextOutput*>(&utf8)}) {
    stream->setWriteThrough(true);
    Reporter report(*stream);
    report.noShiftJisName(cafe);
    // The first notice went out directly; this one is held by the gathering and the fatal message
    // follows it, so one stream shows all three ways. The status is left unchecked here, since the
    // table of fatal messages has it.
    try {
      const Reporter::Gathering gathered(report);
      report.noShiftJisName(cafe);
      report.outputPatternWithoutShiftJis(cafe);
    } catch (const FatalError&) {
    }
  }
  // Only the name differs between the streams; the sentences around it are the same Shift-JIS
  // bytes in both.
  const auto expected = [&](const std::string& name) {
    const std::string notice = name + noForm + name + tail;
    return notice + notice + toShiftJis("出力先 ") + name +
           toShiftJis(" はシフトJISで表せません。 ") + "The output pattern " + name +
           " has no Shift-JIS form.\r\n";
  };
  EXPECT_EQ(expected("DOC\\caf<U+00E9>.txt"), sjis.str());
  EXPECT_EQ(expected(cafe), utf8.str());
}

// Gathered messages are held back until the gathering ends, or until a
// fatal message, which follows them.
TEST(ReporterTest, GatheredMessagesGoOutTogetherInTheirOrder) {
  const std::string made = crlf(toShiftJis("ディレクトリ D を作りました。 Directory D is made.\n"));
  StringOutput error;
  Reporter report(error);
  {
    const Reporter::Gathering gathered(report);
    report.directoryMade("D");
    report.progress("A.TXT", "D\\A.KE");
    // Has to be read inside the scope: the closing brace destroys the Gathering and lets the two
    // lines out.
    EXPECT_EQ("", error.str());
  }
  EXPECT_EQ(made + "from A.TXT to D\\A.KE\r\n", error.str());
  StringOutput fatalError;
  Reporter fatal(fatalError);
  try {
    const Reporter::Gathering gathered(fatal);
    fatal.directoryMade("D");
    fatal.cantBackUp();
  } catch (const FatalError& ended) {
    EXPECT_EQ(2, ended.status);
  }
  // By now unwinding has destroyed the Gathering too, so this also shows that the held line is not
  // written a second time.
  EXPECT_EQ(made + crlf(toShiftJis("バックアップファイルが作れません。 Can't bak up.\n")),
            fatalError.str());
  // With the gathering over, a later line reaches the stream at once.
  fatal.endLine();
  EXPECT_EQ(made + crlf(toShiftJis("バックアップファイルが作れません。 Can't bak up.\n")) +
                "End\r\n",
            fatalError.str());
}

TEST(ReporterTest, HelpShowsTheValuesItIsGiven) {
  std::string text = testing::readSourceFile("tests/data/help.txt");
  ASSERT_FALSE(text.empty());
  // If the text is not found, find() gives npos and replace() throws std::out_of_range, so a
  // reworded help file fails the test instead of passing unnoticed.
  const auto replace = [&text](const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
  };
  // 9999 and 2 differ from the 78 and 8 in the file, so a help text with fixed numbers would not
  // match.
  replace("（デフォルトは78）", "（デフォルトは9999）");
  replace("（デフォルトは8）", "（デフォルトは2）");
  StringOutput error;
  Reporter(error).help(".txt", "*.ke", 9999, 2);
  EXPECT_EQ(crlf(toShiftJis(text)), error.str());
}

TEST(ReporterTest, VersionGoesToTheStreamItIsGiven) {
  StringOutput error;
  StringOutput out;
  Reporter(error).version(out);
  EXPECT_EQ("", error.str());
  // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
  // rest of the line open.
  EXPECT_EQ(0u, out.str().rfind("Kestrune ", 0));
  EXPECT_EQ("\r\n", out.str().substr(out.str().size() - 2));
}

// Quiet leaves out the lines of the run's course, and only those.
TEST(ReporterTest, QuietKeepsNoticesAndFatalMessages) {
  StringOutput error;
  Reporter report(error);
  report.setQuiet(true);
  report.startLine();
  report.progress("A.TXT", "A.KE");
  report.progress(nullptr, nullptr);
  report.notRenewed("B.KE");
  report.noInputFound("C.TXT");
  try {
    report.cantBackUp();
  } catch (const FatalError&) {
  }
  report.endLine();
  // Quiet does not hide that something was passed by. Two notices came before, so this does not
  // tell which of them set it.
  EXPECT_TRUE(report.passedBySome());
  EXPECT_EQ(crlf(toShiftJis(
                "B.KE は更新しません。 The file B.KE is not to be renewed.\n"
                "C.TXT に当たるファイルが見つかりません。 No file to convert was found for C.TXT.\n"
                "バックアップファイルが作れません。 Can't bak up.\n")),
            error.str());
}

}  // namespace
}  // namespace kestrune
