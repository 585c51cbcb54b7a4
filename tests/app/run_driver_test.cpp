/*
 * Checks how command-line arguments become converted files, at three levels. The lowest turns one
 * typed target into a bounded path; the next runs the driver and gets back a count of inputs or a
 * FatalError with its status; the highest runs the whole program and compares its exit status and
 * the exact bytes on its streams. The runs work on a MemoryHost, which holds the files, the
 * standard streams and a clock that moves when tick() is called. Files are therefore planted
 * first, in the order of their ages, then the run is made, then contents and messages are read
 * back. Expected messages are written here as UTF-8 and turned into Shift-JIS with CRLF line ends
 * before they are compared.
 */
#include "app/run_driver.h"

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/options.h"
#include "app/tool_profile.h"
#include "dospath/path_limits.h"
#include "platform/file_system.h"
#include "platform/host.h"
#include "platform/host_names.h"
#include "report/fatal.h"
#include "report/reporter.h"
#include "support/memory_host.h"
#include "support/null_file_system.h"
#include "support/process_runner.h"

namespace kestrune {
namespace {

using testing::crlf;
using testing::MemoryHost;
using testing::toShiftJis;

// The program's lines, turned into its bytes by iconv rather than by its
// own literals.
const std::string kStartLine = "Kestrune.exe\r\n";
const std::string kEndLine = "End\r\n";
// The path goes into both halves of the message just as it is given, so a caller that expects the
// program to show it in capitals must pass it in capitals.
std::string tooLong(const std::string& path) {
  return crlf(toShiftJis("パス " + path + " は長すぎます。 The path " + path + " is too long.\n"));
}
// Changes only the bytes a to z and knows nothing of double-byte characters: a Shift-JIS trail
// byte in that range would be changed too. Pass it ASCII text only.
std::string upperCased(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}
// Directories of 200 bytes ("ddd...\\") in front of a name of `name` bytes,
// `total` bytes in all.
std::string longPath(std::size_t total, std::size_t name) {
  // Traced for longPath(4091, 100): the loop adds 200-byte directories while another one and the
  // name still fit, and stops at 3,800 bytes, since 3,800 + 200 + 100 is over 4,091.
  std::string path;
  while (path.size() + 200 + name <= total) path += std::string(199, 'd') + "\\";
  // Fills the gap the loop left, which is under 200 bytes, with one shorter directory, so no
  // component goes over 255. For longPath(4091, 100) the gap is 191 bytes: 190 times "e" and the
  // separator. With no gap it adds nothing, as an empty directory would make the path a byte too
  // long.
  if (path.size() + name < total) path += std::string(total - name - path.size() - 1, 'e') + "\\";
  return path + std::string(name, 'n');
}

// Covers both limits from each side. The extension counts towards them, so a name that fits as
// typed can still be refused once ".txt" is added. A "." that starts a character anywhere in the
// path, even in a directory name, keeps the extension from being added.
TEST(PrepareTargetArgumentTest, DefaultExtensionAndSeparators) {
  struct Case {
    std::string argument;
    bool fits;
    std::string prepared;
  };
  // A prepared target is a path the host can take: 4,095 bytes with its
  // extension, no component over 255 bytes.
  const std::string n4091 = longPath(4091, 100), n4092 = longPath(4092, 100);
  // 4,091 bytes and the 4 of ".txt" make 4,095, the longest path accepted. It already has a ".",
  // so nothing more is added to it.
  const std::string n4095 = longPath(4091, 100) + ".txt";
  // The two sides of the component limit: 251 + 4 is 255 bytes and fits, 252 + 4 is 256 and does
  // not.
  const std::string n251(251, 'n'), n252(252, 'n');
  const Case kCases[] = {
      {"readme", true, "readme.txt"},
      {"readme.", true, "readme."},
      {"notes.old\\readme", true, "notes.old\\readme"},  // a "." anywhere counts
      {"*", true, "*.txt"},
      {"doc/a", true, "doc\\a.txt"},
      // 0x83 0x2E: the "." is a trail byte and does not count; the "/"
      // after the lead byte 0x83 is no separator either.
      {"\x83.", true, "\x83..txt"},
      {"\x83/x", true, "\x83/x.txt"},
      {n4091, true, n4091 + ".txt"},
      {n4092, false, ""},  // ".txt" would not fit
      {n4095, true, n4095},
      {n4095 + "5", false, ""},  // 4,096 bytes with a "."
      {n251, true, n251 + ".txt"},
      {n252, false, ""},  // its name would be 256 bytes
      {"doc/" + n252 + ".txt", false, ""},
      {std::string(256, 'n') + "/a.txt", false, ""},  // a directory name of 256 bytes
      {std::string(4000, 'a') + ".txt", false, ""},
  };
  const RunProfile profile = toolProfile();
  for (const Case& c : kCases) {
    // Some arguments are about 4,000 bytes long, so a failure shows just the first 40 of them.
    SCOPED_TRACE(c.argument.substr(0, 40));
    char buffer[dospath::kTargetBufferSize];
    ASSERT_EQ(c.fits, prepareTargetArgument(buffer, c.argument.c_str(),
                                            profile.defaultExtension));
    // After a refusal the buffer is not looked at, so nothing here relies on what it then holds.
    // The empty "prepared" of those cases is a filler.
    if (c.fits) {
      EXPECT_EQ(c.prepared, buffer);
    }
  }
}

// The five bytes include the ".": ".text" fits whole, while ".markdown" is cut to ".mark" and the
// target still accepted. A null extension adds nothing, but the separators are still turned into
// backslashes.
TEST(PrepareTargetArgumentTest, ExtensionIsOptionalAndAtMostFiveBytes) {
  struct Case {
    const char* argument;
    const char* extension;
    const char* prepared;
  };
  const Case kCases[] = {
      {"doc/readme", nullptr, "doc\\readme"},
      {"readme", ".text", "readme.text"},
      {"readme", ".markdown", "readme.mark"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.argument);
    char buffer[dospath::kTargetBufferSize];
    ASSERT_TRUE(prepareTargetArgument(buffer, c.argument, c.extension));
    EXPECT_STREQ(c.prepared, buffer);
  }
}

// One run of the driver on a host in memory, with the options read from the
// same arguments, as the program does.
class RunDriverTest : public ::testing::Test {
 protected:
  // Returns what runDriver returns, which the tests compare with the number of inputs, and lets a
  // FatalError pass through to the test. The arguments, the pointers to them and the options are
  // kept in the fixture, so they outlive the call and a test can look at options_ afterwards.
  // Another call replaces them.
  std::int64_t run(MemoryHost& host, std::vector<std::string> args) {
    args_ = std::move(args);
    argv_ = {const_cast<char*>("kestrune")};
    // The pointers lead into the strings of args_, so args_ must be complete before this loop and
    // must not change while argv_ is in use. No null pointer is added at the end: the argument
    // count alone marks where the list stops.
    for (std::string& a : args_) argv_.push_back(a.data());
    const int argc = static_cast<int>(argv_.size());
    options_ = readOptions(argc, argv_.data(), host.files);
    // The host value is kept in a local declared before the reporter, so that it is still there
    // for as long as the reporter uses its error stream.
    const platform::Host h = host.host();
    Reporter report(h.streams.error);
    return runDriver(toolProfile(), *options_, argc, argv_.data(), h, report);
  }

  MemoryHost host_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
  std::optional<RunOptions> options_;
};

// A pattern after "/~" is taken from the current directory, one after "/-" from the directory of
// the input: out\*.ke gives OUT\A.KE with the first and DOC\OUT\A.KE with the second. Either
// option without a pattern means standard output, and the last one given wins, so "/~out\*.ke"
// followed by "/-" writes no file.
TEST_F(RunDriverTest, PatternPlacementFollowsTheLastPatternOption) {
  struct Case {
    std::vector<std::string> args;
    const char* output;  // where DOC\A.TXT goes; empty: standard output
  };
  const Case kCases[] = {
      {{"doc\\a"}, "DOC\\A.KE"},
      {{"/~out\\*.ke", "doc\\a"}, "OUT\\A.KE"},
      {{"/-out\\*.ke", "doc\\a"}, "DOC\\OUT\\A.KE"},
      {{"/~out/*.ke", "doc/a"}, "OUT\\A.KE"},
      {{"/~out\\*.ke", "/-", "doc\\a"}, ""},
      {{"/-", "doc\\a"}, ""},
      {{"--", "doc\\a"}, "DOC\\A.KE"},  // the end of the options, not "-"
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    MemoryHost host;
    host.files.addFile("DOC\\A.TXT", "abc\n");
    EXPECT_EQ(1, run(host, c.args));
    if (*c.output == '\0') {
      EXPECT_EQ("abc\r\n", host.output());
    } else {
      // A file that was not made compares as "missing", so the test fails with a readable text
      // instead of reading an empty optional.
      EXPECT_EQ("abc\r\n", host.files.contents(c.output).value_or("missing"));
      EXPECT_EQ("", host.output());
    }
  }
}

TEST_F(RunDriverTest, OptionsAreReadOnlyBeforeTheFirstTarget) {
  host_.files.addFile("A.TXT", "0123456789abc\n");
  host_.files.addFile("W40.TXT", "not an option\n");
  // "/w40" after the target "a" is the target "/w40.txt", which is the root
  // directory's W40.TXT here.
  EXPECT_EQ(2, run(host_, {"/w10", "a", "/w40"}));
  // Still 10, so the later "/w40" did not reach the options. The next check shows the same in the
  // output: 13 characters break after the tenth.
  EXPECT_EQ(10, options_->wrap.lineWidth);
  EXPECT_EQ("0123456789\r\nabc\r\n", host_.files.contents("A.KE").value_or(""));
  EXPECT_TRUE(host_.files.contents("\\W40.KE").has_value());
}

// Under u every text of the run, files and standard streams alike, is read
// and written as UTF-8 text.
TEST_F(RunDriverTest, Utf8TextReachesFilesAndStandardStreams) {
  // The literal is split after \x1A because the letters "ef" are hexadecimal digits and would
  // otherwise be read as part of the escape. The byte 0x1A stands in the middle of a line to show
  // that it does not end the text, and the CRLF line ends are to come out as plain LF.
  host_.files.addFile("A.TXT", "ab\r\ncd\x1A" "ef\r\n");
  EXPECT_EQ(1, run(host_, {"/u", "a"}));
  EXPECT_EQ("ab\ncd\x1A" "ef\n", host_.files.contents("A.KE").value_or("missing"));

  // The text given to the host is its standard input. With "/~" and no target, the same bytes must
  // come out of the standard streams as came out of the file.
  MemoryHost filter("ab\r\ncd\x1A" "ef\r\n");
  EXPECT_EQ(1, run(filter, {"/u", "/~"}));
  EXPECT_EQ("ab\ncd\x1A" "ef\n", filter.output());
}

// The files are planted as b, a, c and expected as c, b, a, so neither the order of planting nor
// an ascending sort would pass. C.TXT lies one directory down and shows that the descending sort
// takes in what the recursion found. The target doc\* has no ".", so it is searched as doc\*.txt.
TEST_F(RunDriverTest, SortAndRecursionReachTheTargetList) {
  host_.files.addFile("DOC\\B.TXT", "b");
  host_.files.addFile("DOC\\A.TXT", "a");
  host_.files.addFile("DOC\\SUB\\C.TXT", "c");
  EXPECT_EQ(3, run(host_, {"/*", "/^", "/~", "doc\\*"}));
  EXPECT_EQ("c\r\nb\r\na\r\n", host_.output());
}

TEST_F(RunDriverTest, StandardInputCountsAsOneInput) {
  MemoryHost host("text\n");
  EXPECT_EQ(1, run(host, {"/~"}));
  EXPECT_EQ("text\r\n", host.output());
}

// Three arguments are used so that the failure falls between two others: the output of the first
// must already exist, and the third must never be started. The driver throws here, and it is
// runProgram that turns such an error into an exit status.
TEST_F(RunDriverTest, FatalErrorStopsTheRunAndCarriesItsStatus) {
  host_.files.addFile("A\\1.TXT", "one");
  host_.files.addFile("B\\2.TXT", "two");
  host_.files.addFile("C\\3.TXT", "three");
  // The file is there when the targets are searched and gone when it is opened, which makes the
  // run fail in its middle rather than at the search.
  host_.files.removeOnOpen("B\\2.TXT");
  try {
    run(host_, {"a\\*", "b\\*", "c\\*"});
    FAIL() << "the run went on";
  } catch (const FatalError& e) {
    EXPECT_EQ(-1, e.status);
  }
  EXPECT_TRUE(host_.files.contents("A\\1.KE").has_value());
  EXPECT_FALSE(host_.files.contents("C\\3.KE").has_value());
}

TEST_F(RunDriverTest, TargetTooLongForItsBufferIsRefusedByName) {
  // 300 bytes are far below the path limit of 4,095 but over the 255 of one component, so it is
  // the name that is refused.
  const std::string target(300, 'a');
  try {
    run(host_, {target});
    FAIL() << "the run went on";
  } catch (const FatalError& e) {
    EXPECT_EQ(-1, e.status);
  }
  // The message shows the target as it was typed, without capitals or the added ".txt". It is on
  // the error stream although the run ended by an exception, so it was written before the error
  // reached the caller.
  EXPECT_EQ(tooLong(target), host_.error());
}

// A host whose directory searches run out of memory.
class ExhaustedFileSystem final : public testing::NullFileSystem {
 public:
  std::unique_ptr<platform::DirectorySearch> startSearch(std::string_view,
                                                         std::uint16_t) override {
    // Stands for memory running out inside a search. The test that uses it expects the program to
    // turn this exception into a message and a status, not to let it escape.
    throw std::bad_alloc();
  }
};

// The whole program: start line, request or run, end line, exit status.
class RunProgramTest : public ::testing::Test {
 protected:
  // The map gives, by argument number, the text to show for an argument that Shift-JIS cannot
  // hold. Number 0 is the program name, so the first entry of args is number 1. As in the other
  // fixture, argv_ points into args_, so args_ has to be filled first.
  int runProgramOn(const platform::Host& host, std::vector<std::string> args,
                   const ArgumentsWithoutShiftJis& withoutShiftJis = {}) {
    args_ = std::move(args);
    argv_ = {const_cast<char*>("kestrune")};
    for (std::string& a : args_) argv_.push_back(a.data());
    return runProgram(static_cast<int>(argv_.size()), argv_.data(), host, withoutShiftJis);
  }

  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// Options count only as far as the request: "/w40" shows in the help, "/w50" after it does not,
// and the target "a" is not converted. The directory must therefore still hold A.TXT alone.
TEST_F(RunProgramTest, HelpShowsTheWidthsInForceAndEndsWithoutAnEndLine) {
  MemoryHost host;
  host.files.addFile("A.TXT", "abc\n");
  EXPECT_EQ(0, runProgramOn(host.host(), {"/w40", "/?", "/w50", "a"}));
  // The help as the manual gives it, with the width of the options before
  // the request.
  std::string help = testing::readSourceFile("tests/data/help.txt");
  // Stops the test on an empty text: the phrase would not be found, and replace() would throw
  // std::out_of_range at that position.
  ASSERT_FALSE(help.empty());
  const std::string defaultWidth = "（デフォルトは78）";
  help.replace(help.find(defaultWidth), defaultWidth.size(), "（デフォルトは40）");
  EXPECT_EQ(kStartLine + crlf(toShiftJis(help)), host.error());
  EXPECT_EQ("", host.output());
  EXPECT_EQ((std::vector<std::string>{"A.TXT"}), host.files.names(""));
}

TEST_F(RunProgramTest, VersionIsOneLineOnStandardOutputAlone) {
  MemoryHost host;
  EXPECT_EQ(0, runProgramOn(host.host(), {"/w40", "--version"}));
  const std::string& out = host.output();
  // A search backwards from position 0 can match only at the very start, so this asks whether the
  // line begins with the program's name.
  ASSERT_EQ(0u, out.rfind("Kestrune ", 0)) << out;
  // The first line end must also be the last two bytes, which proves there is exactly one line.
  // The assertion above makes sure the text is long enough for the subtraction.
  EXPECT_EQ(out.size() - 2, out.find("\r\n"));
  EXPECT_EQ("", host.error());
}

// A small tree on which every rule and setting shows in the bytes.
void plantRuleTree(testing::FakeFileSystem& files) {
  // One line mixes half-width and full-width words, digits, spaces and brackets, ruby in 《》 and
  // symbols, so that a change of width or rule moves some line break.
  const std::string text = toShiftJis(
      "abc defgh  ijk ＡＢＣ１２３　あいう\tx 『かぎ』１２３４５ 67890 "
      "親譲《おやゆず》りの無鉄砲《むてっぽう》で○※α\n");
  // Planted before the clock moves, so it is older than B.TXT. A run that writes DOC\B.KE then has
  // an older output in its way and must deal with it under both spellings of the options.
  files.addFile("DOC\\B.KE", "older\r\n");
  files.tick();
  files.addFile("DOC\\A.TXT", text);
  files.addFile("DOC\\B.TXT", text + text);
  files.addFile("DOC\\SUB\\C.TXT", text);
  files.tick();
}

// Each case runs twice on trees planted alike, once with long options and once with letters, and
// compares status, both streams and the files. No expected output is written down, so this shows
// that the two forms agree, not that the result is right.
TEST_F(RunProgramTest, LongOptionsRunAsTheirLetters) {
  struct Case {
    std::vector<std::string> longForm;
    std::vector<std::string> letters;
  };
  const Case kCases[] = {
      {{"--width=12"}, {"/w12"}},
      {{"--width", "12", "--tab-width=3"}, {"/w12", "/t3"}},
      {{"--width=12", "--keep-words"}, {"/w12", "/e"}},
      {{"--width=11", "--drop-space"}, {"/w11", "/s"}},
      {{"--width=21", "--keep-full-width-words"}, {"/w21", "/o"}},
      {{"--width=31", "--keep-full-width-digits"}, {"/w31", "/k"}},
      {{"--width=24", "--drop-full-width-space"}, {"/w24", "/a"}},
      {{"--width=13", "--all-rules"}, {"/w13", "-Z"}},
      {{"--width=20", "--keep-notation"}, {"/w20", "/r"}},
      {{"--utf-8", "--width=20"}, {"/u", "/w20"}},
      {{"--utf-8", "--narrow-ambiguous", "--width=20"}, {"/u", "/n", "/w20"}},
      {{"--jobs=1", "--recursive", "--sort=descending"}, {"/j1", "/*", "/^"}},
      {{"--recursive", "--sort", "ascending"}, {"/*", "/_"}},
      {{"--stdout", "--sort=ascending"}, {"/~", "/_"}},
      {{"--output=-", "--sort=ascending"}, {"/~", "/_"}},
      {{"--output=out/*.ke", "--recursive"}, {"/~out/*.ke", "/*"}},
      {{"--output-beside", "x/*.ke"}, {"/-x/*.ke"}},
      {{"--quiet", "--recursive"}, {"/q", "/*"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.longForm));
    std::vector<std::string> longArgs = c.longForm;
    std::vector<std::string> letterArgs = c.letters;
    longArgs.push_back("doc/*.txt");
    letterArgs.push_back("doc/*.txt");
    MemoryHost byLong;
    MemoryHost byLetters;
    plantRuleTree(byLong.files);
    plantRuleTree(byLetters.files);
    const int longStatus = runProgramOn(byLong.host(), longArgs);
    EXPECT_EQ(runProgramOn(byLetters.host(), letterArgs), longStatus);
    EXPECT_EQ(byLetters.output(), byLong.output());
    EXPECT_EQ(byLetters.error(), byLong.error());
    // Two runs that both did nothing would agree as well. This asks for some output in one of the
    // places the cases write to: standard output, beside the input, OUT or DOC\X.
    EXPECT_NE("", byLong.output() + byLong.files.contents("DOC\\A.KE").value_or("") +
                      byLong.files.contents("OUT\\A.KE").value_or("") +
                      byLong.files.contents("DOC\\X\\A.KE").value_or(""));
    // These are the directories in which the cases may leave files. A new case that writes
    // elsewhere needs its directory added here, or its files go uncompared.
    for (const char* directory : {"", "DOC", "DOC\\SUB", "OUT", "DOC\\X", "OUT\\SUB"}) {
      SCOPED_TRACE(directory);
      EXPECT_EQ(byLetters.files.names(directory), byLong.files.names(directory));
      for (const std::string& name : byLetters.files.names(directory)) {
        const std::string path = *directory == '\0' ? name : std::string(directory) + "\\" + name;
        EXPECT_EQ(byLetters.files.contents(path), byLong.files.contents(path)) << path;
      }
    }
  }
}

// Quiet leaves out the start, progress and end lines, nothing else.
TEST_F(RunProgramTest, QuietRunsKeepNoticesAndErrors) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;  // UTF-8
    bool converted = true;  // DOC\A.KE written
    const char* failing = nullptr;  // writes to it fail
  };
  // Quiet counts from where it is read: in "--verbose --quiet" the refusal comes first, so the
  // start and end lines appear. In the last case the expected text is left empty and filled in
  // below from the help file.
  const Case kCases[] = {
      {"a conversion says nothing", {"/q", "doc/a"}, 0, ""},
      {"either case, any value", {"-Qxyz", "doc/a"}, 0, ""},
      {"standard input says nothing", {"--quiet", "/~"}, 0, "", false},
      {"an up-to-date output is told", {"-q", "doc/b"}, 0,
       "DOC\\B.KE は更新しません。 The file DOC\\B.KE is not to be renewed.\n", false},
      {"a backup is told", {"-q", "/~doc/old.ke", "doc/a"}, 0,
       "従前のファイル DOC\\OLD.KE は DOC\\OLD.$AA と名を変えました。 Older file DOC\\OLD.KE "
       "has been renamed as DOC\\OLD.$AA.\n",
       false},
      {"a target that gives nothing is told", {"--quiet", "nothere", "doc/a"}, 3,
       "NOTHERE.TXT に当たるファイルが見つかりません。 No file to convert was found for "
       "NOTHERE.TXT.\n"},
      {"a fatal error is told", {"/q", "doc/a"}, 2,
       "ファイル DOC\\A.KE が作れません。 File DOC\\A.KE isn't been able to make.\n", false,
       "DOC\\A.KE"},
      {"a refused option is told", {"/q", "--width=1", "doc/a"}, 255,
       "--width=1 は使えません（--width の値は 2..9999）。 --width=1 is not valid: --width "
       "takes 2..9999.\n",
       false},
      {"quiet after a refusal comes too late", {"--verbose", "--quiet", "doc/a"}, 255,
       "Kestrune.exe\n--verbose というオプションはありません（一覧は --help）。 There is no "
       "option --verbose (--help lists them).\nEnd\n",
       false},
      {"the /? help stays, without its start line", {"/q", "/?"}, 0, "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryHost host("abc\n");
    // The order of these files sets their ages: OLD.KE is older than both inputs and has to be
    // backed up, B.KE is newer than B.TXT and is left alone. Moving a file across a tick() changes
    // what the cases expect.
    host.files.addFile("DOC\\OLD.KE", "older output\r\n");
    host.files.tick();
    host.files.addFile("DOC\\A.TXT", "input\n");
    host.files.addFile("DOC\\B.TXT", "input\n");
    host.files.tick();
    host.files.addFile("DOC\\B.KE", "newer output\r\n");
    if (c.failing != nullptr) host.files.failWritesTo(c.failing);
    EXPECT_EQ(c.status, runProgramOn(host.host(), c.args));
    std::string expected = crlf(toShiftJis(c.error));
    if (c.args.back() == "/?") {
      expected = crlf(toShiftJis(testing::readSourceFile("tests/data/help.txt")));
    }
    EXPECT_EQ(expected, host.error());
    EXPECT_EQ(c.converted, host.files.contents("DOC\\A.KE").has_value());
  }
}

// A long option typed wrong stops the run before anything is read or
// written, with its message and status 255.
TEST_F(RunProgramTest, RefusedLongOptionsStopTheRunBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string message;  // UTF-8
  };
  // Builds the message for a value out of range. Option and value are joined by "=" even when they
  // were typed as two arguments: "--width" "40x" is told as --width=40x.
  const auto refused = [](const std::string& option, const std::string& value,
                          const std::string& values) {
    return option + "=" + value + " は使えません（" + option + " の値は " + values + "）。 " +
           option + "=" + value + " is not valid: " + option + " takes " + values + ".";
  };
  const Case kCases[] = {
      {{"--verbose", "a"},
       "--verbose というオプションはありません（一覧は --help）。 There is no option --verbose "
       "(--help lists them)."},
      {{"/w40", "--HELP"},
       "--HELP というオプションはありません（一覧は --help）。 There is no option --HELP "
       "(--help lists them)."},
      {{"--width=0", "a"}, refused("--width", "0", "2..9999")},
      {{"--width=abc"}, refused("--width", "abc", "2..9999")},
      {{"--width", "40x", "a"}, refused("--width", "40x", "2..9999")},
      {{"--tab-width=10000", "a"}, refused("--tab-width", "10000", "2..9999")},
      {{"--jobs=0", "a"}, refused("--jobs", "0", "1..9999")},
      {{"--sort=up", "a"}, refused("--sort", "up", "ascending|descending")},
      {{"--width"}, "--width には値が要ります（2..9999）。 --width needs a value: 2..9999."},
      {{"--output=", "a"},
       "--output には値が要ります（PATTERN|-）。 --output needs a value: PATTERN|-."},
      {{"--quiet=yes", "a"},
       "--quiet=yes は使えません（--quiet は値を取りません）。 --quiet=yes is not valid: "
       "--quiet takes no value."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    MemoryHost host("abc\n");
    host.files.addFile("A.TXT", "abc\n");
    EXPECT_EQ(255, runProgramOn(host.host(), c.args));
    EXPECT_EQ(kStartLine + crlf(toShiftJis(c.message + "\n")) + kEndLine, host.error());
    EXPECT_EQ("", host.output());
    // The directory still holds only A.TXT, so the valid target next to the refused option was not
    // converted.
    EXPECT_EQ((std::vector<std::string>{"A.TXT"}), host.files.names(""));
  }
}

TEST_F(RunProgramTest, ExitStatusAndEndLineFollowHowTheRunEnded) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* failingOutput;  // writes to it fail; null: none
    int status;
    std::string error;  // after the start line
  };
  const std::string longTarget(300, 'a');
  const std::string longPattern = longPath(4096, 4);
  // The output path case is one byte over: 4,092 bytes of directories and the 4 of "A.KE" make
  // 4,096, and the limit is 4,095. The pattern for standard input has 4,096 bytes itself and is
  // told in capitals, while a target is told as typed.
  const Case kCases[] = {
      {"converted", {"a"}, nullptr, 0, "from A.TXT to A.KE\r\n" + kEndLine},
      {"standard input to standard output", {"/~"}, nullptr, 0, "\r\n" + kEndLine},
      {"the output cannot be made", {"a"}, "A.KE", 2,
       "from A.TXT to A.KE\r\n" +
           crlf(toShiftJis("ファイル A.KE が作れません。 File A.KE isn't been able to make.\n")) +
           kEndLine},
      // -1 leaves the process as 255, after the end line.
      {"target over its limit", {longTarget}, nullptr, 255, tooLong(longTarget) + kEndLine},
      // An output path over its limit is named by its input.
      {"output path over its limit", {"/~" + longPath(4092, 0) + "*.KE", "a"}, nullptr, 255,
       crlf(toShiftJis("ファイル A.TXT の出力先のパスが長すぎます。 The output path for A.TXT "
                       "is too long.\n")) +
           kEndLine},
      {"standard input's output path over its limit", {"/~" + longPattern}, nullptr, 255,
       tooLong(upperCased(longPattern)) + kEndLine},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryHost host("abc\n");
    host.files.addFile("A.TXT", "abc\n");
    if (c.failingOutput != nullptr) host.files.failWritesTo(c.failingOutput);
    EXPECT_EQ(c.status, runProgramOn(host.host(), c.args));
    EXPECT_EQ(kStartLine + c.error, host.error());
  }
}

// What a run cannot read is told with its cause, the run goes on, and the
// status after "End" says that something was passed by.
TEST_F(RunProgramTest, WhatCannotBeReadIsToldAndEndsWithStatusThree) {
  struct Case {
    const char* name;
    void (*fault)(testing::FakeFileSystem&);
    std::vector<std::string> args;
    std::string notice;                 // UTF-8
    std::vector<std::string> converted;  // outputs made despite it
  };
  // The faults are set on a tree of DOC\A.TXT, DOC\B.TXT and DOC\SUB\C.TXT. A listing that fails
  // after one entry has yielded A.TXT only, so A.KE is the one output expected. In the last case
  // DOC cannot be listed, yet doc\A.TXT is converted, and only the wildcard that follows it brings
  // the notice.
  const Case kCases[] = {
      {"a directory that cannot be listed",
       [](testing::FakeFileSystem& fs) { fs.refuseListing("DOC\\SUB"); },
       {"/*", "doc\\*.txt"},
       "ディレクトリ DOC\\SUB が読めません（Permission denied）。 Directory DOC\\SUB "
       "can't be read: Permission denied.\n",
       {"DOC\\A.KE", "DOC\\B.KE"}},
      {"a listing that fails midway keeps what was read",
       [](testing::FakeFileSystem& fs) { fs.failListingAfter("DOC", 1); },
       {"doc\\*.txt"},
       "ディレクトリ DOC を最後まで読めません（Input/output error）。 Directory DOC "
       "can't be read to its end: Input/output error.\n",
       {"DOC\\A.KE"}},
      {"an input that may not be read",
       [](testing::FakeFileSystem& fs) { fs.refuseOpen("DOC\\A.TXT"); },
       {"/_", "doc\\*.txt"},
       "ファイル DOC\\A.TXT が読めません（Permission denied）。 File DOC\\A.TXT can't be "
       "read: Permission denied.\n",
       {"DOC\\B.KE"}},
      // Its output is judged as any other: older, so backed up and written.
      {"an input dated ahead of the clock",
       [](testing::FakeFileSystem& fs) {
         // The old output gets the present time and the input one an hour (3,600 seconds) later,
         // so the output counts as older: it is renamed to A.$AA before the new one is written.
         fs.addFile("DOC\\A.KE", "old\n");
         fs.setTime("DOC\\A.TXT", {fs.now()->seconds + 3600, 0});
       },
       {"doc\\*.txt"},
       "ファイル DOC\\A.TXT の日付は時計より先です。 File DOC\\A.TXT is dated ahead of "
       "the clock.\n",
       {"DOC\\A.$AA", "DOC\\B.KE"}},
      {"an exact name needs no listing",
       [](testing::FakeFileSystem& fs) { fs.refuseListing("DOC"); },
       {"doc\\A.TXT", "doc\\*.txt"},
       "ディレクトリ DOC が読めません（Permission denied）。 Directory DOC can't be "
       "read: Permission denied.\n",
       {"DOC\\A.KE"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryHost host;
    host.files.addFile("DOC\\A.TXT", "a\n");
    host.files.addFile("DOC\\B.TXT", "b\n");
    host.files.addFile("DOC\\SUB\\C.TXT", "c\n");
    c.fault(host.files);
    EXPECT_EQ(3, runProgramOn(host.host(), c.args));
    const std::string& error = host.error();
    // Looks for the notice anywhere in the text, because progress lines of the converted files
    // stand around it. The end line is checked on its own: its last occurrence must be at the very
    // end.
    EXPECT_NE(std::string::npos, error.find(crlf(toShiftJis(c.notice)))) << error;
    EXPECT_EQ(error.size() - kEndLine.size(), error.rfind(kEndLine));
    for (const std::string& output : c.converted) {
      EXPECT_TRUE(host.files.contents(output).has_value()) << output;
    }
    EXPECT_FALSE(host.files.contents("DOC\\SUB\\C.KE").has_value());
  }
}

// The bytes of é (C3 A9) also spell ﾃｩ in Shift-JIS: an argument whose
// characters Shift-JIS lacks must not be read as those bytes.
TEST_F(RunProgramTest, ArgumentsWithoutShiftJisNameNothing) {
  const std::string eBytes = "\xC3\xA9";
  // The text to show is the mark followed by the UTF-8 bytes of the character. In messages that
  // pair comes out as <U+00E9>.
  const std::string eShown = std::string(1, platform::kHostCharacterMark) + eBytes;
  const std::string converted = "from A.TXT to A.KE\r\n";
  const auto noPattern = [](const std::string& pattern) {
    return crlf(toShiftJis("出力先 ") + pattern + toShiftJis(" はシフトJISで表せません。 ") +
                "The output pattern " + pattern + " has no Shift-JIS form.\n");
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ArgumentsWithoutShiftJis withoutShiftJis;
    int status;
    std::string error;  // between the start and the end line
  };
  // A target without a Shift-JIS form is skipped and the run goes on to status 3, but an output
  // pattern without one ends it with 255, as there is nowhere to write. Only the pattern in force
  // matters: one replaced by a later "/~A.KE" brings neither a message nor a status.
  const Case kCases[] = {
      {"a target is passed by, the next one converted",
       {eBytes + ".txt", "a"},
       {{1, eShown + ".txt"}},
       3,
       "<U+00E9>.txt" + crlf(toShiftJis(" はシフトJISで表せないので飛ばします。 ")) +
           "<U+00E9>.txt is passed by: its name has no Shift-JIS form.\r\n" + converted},
      {"an output folder stops the run before any input",
       {"/~" + eBytes + "\\*.ke", "a"},
       {{1, "/~" + eShown + "\\*.ke"}},
       255,
       noPattern("<U+00E9>\\*.ke")},
      {"so does the output of standard input", {"/-" + eBytes + ".ke"},
       {{1, "/-" + eShown + ".ke"}}, 255, noPattern("<U+00E9>.ke")},
      {"a pattern replaced by a later one is none",
       {"/~" + eBytes + ".ke", "/~A.KE", "a"},
       {{1, "/~" + eShown + ".ke"}},
       0,
       converted},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryHost host("standard input");
    host.files.addFile("A.TXT", "a\n");
    // A file whose name is exactly those bytes is planted as a trap: if the argument were read as
    // bytes, it would be found and converted, and the checks below would see its output.
    host.files.addFile(eBytes + ".TXT", "e\n");
    EXPECT_EQ(c.status, runProgramOn(host.host(), c.args, c.withoutShiftJis));
    EXPECT_EQ(kStartLine + c.error + kEndLine, host.error());
    EXPECT_EQ("", host.output());
    EXPECT_EQ(c.status != 255, host.files.contents("A.KE").has_value());
    EXPECT_FALSE(host.files.contents(eBytes + ".KE").has_value());
    EXPECT_FALSE(host.files.exists(eBytes));
  }
}

// Fault guarded: a target that gave nothing to convert, and a name that a
// search could not yield, went unsaid, and the run ended with status 0 as
// if all were converted. A hidden name typed whole was not found either.
TEST_F(RunProgramTest, TargetsThatYieldNothingAreNamedAndTypedDotNamesConverted) {
  const auto noInput = [](const std::string& target) {
    return crlf(toShiftJis(target + " に当たるファイルが見つかりません。 No file to convert "
                                    "was found for " + target + ".\n"));
  };
  const auto noPath = [](const std::string& name) {
    return crlf(toShiftJis(name + " はパスで指せない名前（\\ かドライブの :）なので飛ばします。 " +
                           name + " is passed by: no path can name it (a \\ or a drive's : in "
                                  "its name).\n"));
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string error;  // after the start line, before the end line
  };
  // A name that no path can reach is told and does not count as found, so "empty/x*.*" gives two
  // notices: one for X:B.DOC and one for the pattern. A hidden name that a wildcard passes over is
  // not mentioned at all.
  const Case kCases[] = {
      {"a name that is not there", {"nothere"}, 3, noInput("NOTHERE.TXT")},
      {"a pattern that matches nothing", {"doc/*.doc"}, 3, noInput("DOC\\*.DOC")},
      {"nothing anywhere in a tree", {"/*", "*.md"}, 3, noInput("*.MD")},
      {"folders without files", {"/*", "empty/*.txt"}, 3, noInput("EMPTY\\*.TXT")},
      {"in the order of the targets", {"nothere", "doc/a", "doc/*.doc"}, 3,
       noInput("NOTHERE.TXT") + "from DOC\\A.TXT to DOC\\A.KE\r\n" + noInput("DOC\\*.DOC")},
      {"a hidden name typed whole", {"doc/.notes.txt"}, 0,
       "from DOC\\.NOTES.TXT to DOC\\.NOTES.KE\r\n"},
      {"a hidden name is no match for wildcards", {"doc/*.txt"}, 3,
       noPath("DOC\\X:A.TXT") + "from DOC\\A.TXT to DOC\\A.KE\r\n"},
      {"a name no path reaches, alone", {"/*", "empty/x*.*"}, 3,
       noPath("EMPTY\\SUB\\X:B.DOC") + noInput("EMPTY\\X*.*")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryHost host;
    host.files.addFile("DOC\\A.TXT", "a\n");
    host.files.addFile("DOC\\.NOTES.TXT", "notes\n");
    host.files.addFile("DOC\\X:A.TXT", "colon\n");
    host.files.addDirectory("EMPTY\\SUB\\DEEPER");
    host.files.addFile("EMPTY\\SUB\\X:B.DOC", "colon\n");
    EXPECT_EQ(c.status, runProgramOn(host.host(), c.args));
    EXPECT_EQ(kStartLine + c.error + kEndLine, host.error());
  }
}

TEST_F(RunProgramTest, MemoryRunningOutIsReportedWithStatusOne) {
  MemoryHost streams;
  ExhaustedFileSystem files;
  // Takes its streams from the memory host but its files from the file system that throws, so the
  // message can still be read back.
  const platform::Host host{files, streams.host().streams};
  EXPECT_EQ(1, runProgramOn(host, {"a"}));
  EXPECT_EQ(kStartLine + crlf(toShiftJis("メモリが足りません。 Not enough memory.\n")) +
                kEndLine,
            streams.error());
}

// An output the run would move aside or replace is refused, by any name or
// link, where it is a file the run reads: in the same list, an earlier
// argument's, or one a later argument names.
TEST_F(RunProgramTest, AnOutputThatIsAnInputOfTheRunIsNeverMovedOrReplaced) {
  const auto cantMake = [](const std::string& path) {
    return crlf(toShiftJis("ファイル " + path + " が作れません。 File " + path +
                           " isn't been able to make.\n"));
  };
  const auto notRenewed = [](const std::string& path) {
    return crlf(toShiftJis(path + " は更新しません。 The file " + path + " is not to be renewed.\n"));
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* link;  // a second name of OLD.TXT; null: none
    int status;
    std::string error;  // after the start line, before the end line
    const char* kept;   // the output, which holds what it held
  };
  // In the first case the ascending sort puts NEW.TXT before OLD.TXT, so the output is an input
  // still to come. In the second, "old" is its own output and up to date, which is only told;
  // "new" is then refused and sets status 2. The last case stops after that first step and ends
  // with 0.
  const Case kCases[] = {
      {"a later input of the list under the output's name", {"/_", "/~OLD.TXT", "*.txt"},
       nullptr, 2, cantMake("OLD.TXT"), "OLD.TXT"},
      {"an earlier argument's input", {"/~OLD.TXT", "old", "new"}, nullptr, 2,
       notRenewed("OLD.TXT") + cantMake("OLD.TXT"), "OLD.TXT"},
      {"a later argument's input", {"/~OLD.TXT", "new", "old"}, nullptr, 2, cantMake("OLD.TXT"),
       "OLD.TXT"},
      {"a link of a later input", {"/_", "*.txt"}, "NEW.KE", 2, cantMake("NEW.KE"), "NEW.KE"},
      {"a link of an input of a later list", {"new", "old"}, "NEW.KE", 2, cantMake("NEW.KE"),
       "NEW.KE"},
      // Left alone, an input that is its own output stays a run's success.
      {"an output that is its own input and up to date", {"/~*.TXT", "old"}, nullptr, 0,
       notRenewed("OLD.TXT"), "OLD.TXT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MemoryHost host;
    host.files.addFile("old.txt", "old\n");
    if (c.link != nullptr) host.files.addLink(c.link, "old.txt");
    // Makes old.txt older than new.txt. Without this an output named OLD.TXT might pass as up to
    // date, and the refusal would not be reached.
    host.files.tick();
    host.files.addFile("new.txt", "new\n");
    EXPECT_EQ(c.status, runProgramOn(host.host(), c.args));
    EXPECT_EQ(kStartLine + c.error + kEndLine, host.error());
    EXPECT_EQ("old\n", host.files.contents(c.kept));
    // Read under the input's own name as well: where the output is a link, writing through it
    // would change this file.
    EXPECT_EQ("old\n", host.files.contents("old.txt"));
    // A backup under either name would mean that the input was moved aside before the refusal.
    EXPECT_FALSE(host.files.exists("OLD.$AA"));
    EXPECT_FALSE(host.files.exists("NEW.$AA"));
  }
}

}  // namespace
}  // namespace kestrune
