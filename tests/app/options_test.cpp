/*
 * Checks how command-line arguments become settings, at two levels. The lower one drives
 * nextOption, which takes one letter option at a time, and applyLetterOption, which stores it in a
 * WrapSettings; the upper one hands a whole command line to readOptions together with a fake file
 * system, whose root entries decide whether an argument with a leading slash is a path or an
 * option. Except for one test that steps nextOption by hand, the tests walk tables and read each
 * row from fresh settings. Long options are checked against the letters they stand for, by
 * comparing a text form of both results. The argv arrays built here only borrow the characters of
 * a string vector, which has to outlive them.
 */
#include "app/options.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_file_system.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

// Applies every argument as a letter option, taken apart by nextOption.
WrapSettings settingsAfter(const std::vector<std::string>& args) {
  // The program name fills slot 0, as in a real argv, which is why the reading starts at index 1.
  std::vector<char*> argv{const_cast<char*>("kestrune")};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  WrapSettings settings;
  int index = 1;
  char option = 0;
  // nextOption moves index on and fills in option at each call; an empty result, at the first
  // target or behind the last argument, ends the loop. An option with an empty value still yields
  // a value and keeps the loop going.
  while (auto value = nextOption(static_cast<int>(argv.size()), argv.data(), index, option)) {
    applyLetterOption(settings, option, *value);
  }
  return settings;
}

TEST(OptionsTest, WidthValuesOutsideTheRangeLeaveTheSettingAlone) {
  struct Case {
    std::vector<std::string> args;
    int lineWidth;
    int tabWidth;
  };
  // A letter option's number is read as a prefix: leading blanks and a plus sign are skipped and
  // what follows the digits is ignored, so "/w40x" gives 40. A number outside 2..9999 leaves the
  // setting as it was, which is not always the default: "/w40" followed by "/w1" stays at 40.
  const Case kCases[] = {
      {{"/W40"}, 40, 8},        {{"/w40"}, 40, 8},       {{"-w40"}, 40, 8},
      {{"/w2"}, 2, 8},          {{"/w9999"}, 9999, 8},   {{"/w1"}, 78, 8},
      {{"/w10000"}, 78, 8},     {{"/w-40"}, 78, 8},      {{"/w"}, 78, 8},
      {{"/w40x"}, 40, 8},       {{"/w+40"}, 40, 8},      {{"/w \t40"}, 40, 8},
      {{"/w99999999999999999999"}, 78, 8},  // huge: out of range, not wrapped
      {{"/w4294967336"}, 78, 8},            // 2^32 + 40 must not wrap to 40
      {{"/t4"}, 78, 4},         {{"/T1"}, 78, 8},        {{"/w40", "/w50"}, 50, 8},
      {{"/w40", "/w1"}, 40, 8},
  };
  for (const Case& c : kCases) {
    // Names the row by its last argument, so every row needs at least one.
    SCOPED_TRACE(c.args.back());
    const WrapSettings s = settingsAfter(c.args);
    EXPECT_EQ(c.lineWidth, s.lineWidth);
    EXPECT_EQ(c.tabWidth, s.tabWidth);
  }
}

TEST(OptionsTest, RuleLettersSetOnlyTheirFlags) {
  // The last three flags default to 0, so a row names them only when it expects one of them set.
  struct Case {
    std::string arg;
    int e, s, o, k, a;  // keepHalfWidthWords, dropHalfWidthSpace,
                        // keepFullWidthWords, keepFullWidthDigits,
                        // dropFullWidthSpace
    int r = 0;          // keepNotation
    int u = 0;          // utf8Text
    int n = 0;          // narrowAmbiguous
  };
  // Only the first letter behind the prefix counts: "/es" sets what "/e" sets, and "/rz" does not
  // turn on the rules of z. "/o" sets the digits flag along with the words flag, while "/k" sets
  // the digits flag alone.
  const Case kCases[] = {
      {"/e", 1, 0, 0, 0, 0}, {"/E", 1, 0, 0, 0, 0}, {"/es", 1, 0, 0, 0, 0},
      {"/s", 0, 1, 0, 0, 0}, {"/o", 0, 0, 1, 1, 0}, {"/k", 0, 0, 0, 1, 0},
      {"/a", 0, 0, 0, 0, 1}, {"/z", 1, 1, 1, 1, 1}, {"-Z", 1, 1, 1, 1, 1},
      {"/x", 0, 0, 0, 0, 0}, {"/1", 0, 0, 0, 0, 0}, {"/", 0, 0, 0, 0, 0},
      {"-", 0, 0, 0, 0, 0},
      // The notation rule is no line-breaking rule of z's five.
      {"/r", 0, 0, 0, 0, 0, 1}, {"-R", 0, 0, 0, 0, 0, 1}, {"/rz", 0, 0, 0, 0, 0, 1},
      // Nor are the text's encoding and the columns of ambiguous characters.
      {"/u", 0, 0, 0, 0, 0, 0, 1}, {"-U", 0, 0, 0, 0, 0, 0, 1},
      {"/n", 0, 0, 0, 0, 0, 0, 0, 1}, {"/N", 0, 0, 0, 0, 0, 0, 0, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.arg);
    const WrapSettings s = settingsAfter({c.arg});
    EXPECT_EQ(c.e, s.keepHalfWidthWords);
    EXPECT_EQ(c.s, s.dropHalfWidthSpace);
    EXPECT_EQ(c.o, s.keepFullWidthWords);
    EXPECT_EQ(c.k, s.keepFullWidthDigits);
    EXPECT_EQ(c.a, s.dropFullWidthSpace);
    EXPECT_EQ(c.r, s.keepNotation);
    EXPECT_EQ(c.u, s.utf8Text);
    EXPECT_EQ(c.n, s.narrowAmbiguous);
    // No flag letter may disturb the width, so it keeps its default in each row.
    EXPECT_EQ(78, s.lineWidth);
  }
}

TEST(OptionsTest, OptionReadingStopsAtTheFirstTargetArgument) {
  // Six entries, walked by hand: index goes from 1 to 2 behind "/w40", to 3 behind the bare "/"
  // and to 4 behind "--", where "a" stops it. The "/w50" in slot 5 is never reached.
  char* argv[] = {const_cast<char*>("kestrune"), const_cast<char*>("/w40"),
                  const_cast<char*>("/"),        const_cast<char*>("--"),
                  const_cast<char*>("a"),        const_cast<char*>("/w50")};
  int index = 1;
  // Starts as a character that no call here returns, so the first check proves that nextOption
  // wrote it.
  char option = 'x';
  auto value = nextOption(6, argv, index, option);
  // An assertion and not an expectation, since the value is dereferenced below.
  ASSERT_TRUE(value);
  EXPECT_EQ('w', option);
  EXPECT_EQ("40", *value);
  value = nextOption(6, argv, index, option);
  ASSERT_TRUE(value);  // a bare prefix is consumed, with no option character
  EXPECT_EQ('\0', option);
  value = nextOption(6, argv, index, option);
  ASSERT_TRUE(value);
  // At this level "--" is just the letter option "-" with an empty value. That it ends the options
  // is a rule of readOptions, tested further down.
  EXPECT_EQ('-', option);
  EXPECT_EQ("", *value);
  EXPECT_EQ(4, index);
  EXPECT_FALSE(nextOption(6, argv, index, option));
  EXPECT_EQ(4, index);  // stays on the target "a"
}

TEST(ReadOptionsTest, ReadsTheOptionsInFrontOfTheFirstTarget) {
  using Request = RunOptions::Request;
  // Used in the rows where help or the version ends the reading early; -1 can't be mistaken for an
  // argv index.
  constexpr int kNotLooked = -1;  // firstTarget is not looked at
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Request request;
    int lineWidth;
    bool recursive;
    int sortDirection;
    // No value means that no pattern option was given; an empty string means that one was given
    // bare, as in "/~" for standard output. The two must stay distinct.
    std::optional<std::string> outputPattern;
    Placement placement;
    // An index into argv, where the program name has slot 0: with "/w40", "/z", "doc" the target
    // is at 3. Without a target it equals the argument count, so an empty command line gives 1.
    int firstTarget;
  };
  const Case kCases[] = {
      {"no arguments", {}, Request::kRun, 78, false, 0, std::nullopt,
       Placement::kNotChosen, 1},
      {"letters go to the wrap settings", {"/w40", "/z", "doc"}, Request::kRun, 40, false, 0,
       std::nullopt, Placement::kNotChosen, 3},
      {"recursive and ascending", {"/*", "/_", "a", "b"}, Request::kRun, 78, true, 1,
       std::nullopt, Placement::kNotChosen, 3},
      {"the last sort option wins", {"/_", "/^"}, Request::kRun, 78, false, -1, std::nullopt,
       Placement::kNotChosen, 3},
      {"~ pattern, slashes taken as backslashes", {"/~out/*.ke", "a"}, Request::kRun, 78,
       false, 0, "out\\*.ke", Placement::kWithoutTargetDirectory, 2},
      {"- pattern, inside the target's directory", {"/-sub/*.ke", "a"}, Request::kRun, 78,
       false, 0, "sub\\*.ke", Placement::kWithTargetDirectory, 2},
      {"a bare ~: standard output", {"/~"}, Request::kRun, 78, false, 0, "",
       Placement::kWithoutTargetDirectory, 2},
      {"the last pattern option wins with its placement", {"/~out\\*.ke", "/-", "a"},
       Request::kRun, 78, false, 0, "", Placement::kWithTargetDirectory, 3},
      // "--" ends the options and is no target itself.
      {"-- ends the options", {"/w40", "--", "/w50", "-q"}, Request::kRun, 40, false, 0,
       std::nullopt, Placement::kNotChosen, 3},
      {"-- alone", {"--"}, Request::kRun, 78, false, 0, std::nullopt, Placement::kNotChosen, 2},
      {"a second -- is a target", {"--", "--"}, Request::kRun, 78, false, 0, std::nullopt,
       Placement::kNotChosen, 2},
      // Behind "--" anything but a letter keeps the letter option "-".
      {"--*.ke is an output pattern", {"--*.ke", "a"}, Request::kRun, 78, false, 0, "*.ke",
       Placement::kWithTargetDirectory, 2},
      {"---x is an output pattern", {"---x", "a"}, Request::kRun, 78, false, 0, "-x",
       Placement::kWithTargetDirectory, 2},
      // 0x83 0x2F: the "/" is a trail byte, no separator.
      {"a slash behind a lead byte", {"/~\x83/x"}, Request::kRun, 78, false, 0, "\x83/x",
       Placement::kWithoutTargetDirectory, 2},
      {"options behind a target are targets", {"a", "/w40", "/*"}, Request::kRun, 78, false,
       0, std::nullopt, Placement::kNotChosen, 1},
      {"help ends the reading", {"/w40", "/?", "/w50", "a"}, Request::kHelp, 40, false, 0,
       std::nullopt, Placement::kNotChosen, kNotLooked},
      {"help with a dash", {"-?"}, Request::kHelp, 78, false, 0, std::nullopt,
       Placement::kNotChosen, kNotLooked},
      {"--help", {"--help", "/w50"}, Request::kHelp, 78, false, 0, std::nullopt,
       Placement::kNotChosen, kNotLooked},
      {"--version after an option", {"/w40", "--version", "/w50"}, Request::kVersion, 40,
       false, 0, std::nullopt, Placement::kNotChosen, kNotLooked},
      {"--help as the value of a long option", {"--output", "--help", "a"}, Request::kRun, 78,
       false, 0, "--help", Placement::kWithoutTargetDirectory, 3},
      // The host's root holds home and tmp (below).
      {"a path from the root is a target", {"/home/user/a.txt", "/w40"}, Request::kRun, 78,
       false, 0, std::nullopt, Placement::kNotChosen, 1},
      {"also with wildcards behind its first component", {"/w40", "/tmp/*.txt"},
       Request::kRun, 40, false, 0, std::nullopt, Placement::kNotChosen, 2},
      {"and with a backslash", {"/tmp\\a"}, Request::kRun, 78, false, 0, std::nullopt,
       Placement::kNotChosen, 1},
      {"a whole root entry only: /h stays an option", {"/h", "/homes/a"}, Request::kRun, 78,
       false, 0, std::nullopt, Placement::kNotChosen, 3},
      {"exact bytes only", {"/HOME/a"}, Request::kRun, 78, false, 0, std::nullopt,
       Placement::kNotChosen, 2},
      {"a pattern into a root entry's name stays an option", {"/~tmp/*.ke", "a"},
       Request::kRun, 78, false, 0, "tmp\\*.ke", Placement::kWithoutTargetDirectory, 2},
      {"/* stays an option", {"/*", "a"}, Request::kRun, 78, true, 0, std::nullopt,
       Placement::kNotChosen, 2},
  };
  // One file system serves all rows; its root entries are what the path rows are matched against.
  testing::FakeFileSystem files;
  files.addDirectory("home\\user");
  files.addDirectory("tmp");
  // A root entry named like an option character: "/?" matches no entry,
  // since a first component with a wildcard is never looked up.
  files.addFile("?", "");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The rows are const but argv needs writable characters, so each row is copied. The copy must
    // be complete before pointers are taken, since growing the vector could move the strings.
    std::vector<std::string> args = c.args;
    std::vector<char*> argv{const_cast<char*>("kestrune")};
    for (std::string& a : args) argv.push_back(a.data());
    const RunOptions options = readOptions(static_cast<int>(argv.size()), argv.data(), files);
    EXPECT_EQ(c.request, options.request);
    EXPECT_EQ(c.lineWidth, options.wrap.lineWidth);
    EXPECT_EQ(c.recursive, options.recursive);
    EXPECT_EQ(c.sortDirection, options.sortDirection);
    EXPECT_EQ(c.outputPattern, options.outputPattern);
    EXPECT_EQ(c.placement, options.placement);
    if (c.firstTarget != kNotLooked) {
      EXPECT_EQ(c.firstTarget, options.firstTarget);
    }
  }
}

// The number of jobs is read like a width: out of range, or no number, it
// stays unchosen (0), which leaves it to the host's processors.
TEST(ReadOptionsTest, JobsAreReadLikeTheWidths) {
  struct Case {
    std::vector<std::string> args;
    int jobs;
  };
  // The range starts at 1 here, not at 2 as for the widths. A refused value keeps an earlier
  // choice: "/j6" followed by "/jx" stays at 6.
  const Case kCases[] = {
      {{"a"}, 0},
      {{"/j8", "a"}, 8},
      {{"-J3", "a"}, 3},
      {{"/j1", "a"}, 1},
      {{"/j9999", "a"}, 9999},
      {{"/j4x", "a"}, 4},
      {{"/j0", "a"}, 0},
      {{"/j10000", "a"}, 0},
      {{"/j-2", "a"}, 0},
      {{"/j", "a"}, 0},
      {{"/j6", "/jx", "a"}, 6},
      {{"/j6", "/j2", "a"}, 2},
  };
  testing::FakeFileSystem files;
  for (const Case& c : kCases) {
    std::vector<std::string> args = c.args;
    std::vector<char*> argv{const_cast<char*>("kestrune")};
    for (std::string& a : args) argv.push_back(a.data());
    const RunOptions options = readOptions(static_cast<int>(argv.size()), argv.data(), files);
    EXPECT_EQ(c.jobs, options.jobs) << ::testing::PrintToString(c.args);
    // Each row ends in exactly one target, so its index is the last slot, whether or not the
    // number was accepted.
    EXPECT_EQ(static_cast<int>(argv.size()) - 1, options.firstTarget);
    EXPECT_EQ(78, options.wrap.lineWidth);
  }
}

// Returns pointers into the caller's strings, hence the non-const reference. The vector must
// neither change nor go away while the result is in use.
std::vector<char*> argvOf(std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>("kestrune")};
  for (std::string& a : args) argv.push_back(a.data());
  return argv;
}

// Reads the arguments with a target put behind them and checks that the reading stopped right
// there. That catches a long option which takes one argument too many or too few: "--width" "40"
// must leave firstTarget at 3, "--width=40" at 2.
RunOptions optionsOf(std::vector<std::string> args) {
  // Must come before argvOf, because appending may move the strings that argv points to.
  args.push_back("target");
  std::vector<char*> argv = argvOf(args);
  testing::FakeFileSystem files;
  RunOptions options = readOptions(static_cast<int>(argv.size()), argv.data(), files);
  // The same target behind either form, whatever the number of arguments.
  EXPECT_EQ(static_cast<int>(argv.size()) - 1, options.firstTarget) << args.front();
  return options;
}

// Every field a long option may set, side by side.
std::string shown(const RunOptions& o) {
  // A single string lets one comparison cover all these fields and print both sides when it fails.
  // firstTarget is left out because it rightly differs between "--width 40" and "/w40"; optionsOf
  // checks it instead.
  const WrapSettings& w = o.wrap;
  // The eight flags run together as digits: the defaults begin "78 8 00000000", and "/z" gives "78
  // 8 11111000".
  std::string s = std::to_string(w.lineWidth) + " " + std::to_string(w.tabWidth) + " " +
                  std::to_string(w.keepHalfWidthWords) + std::to_string(w.dropHalfWidthSpace) +
                  std::to_string(w.keepFullWidthWords) + std::to_string(w.keepFullWidthDigits) +
                  std::to_string(w.dropFullWidthSpace) + std::to_string(w.keepNotation) +
                  std::to_string(w.utf8Text) + std::to_string(w.narrowAmbiguous) +
                  " recursive " + std::to_string(o.recursive) + " sort " +
                  std::to_string(o.sortDirection) + " jobs " + std::to_string(o.jobs) +
                  " quiet " + std::to_string(o.quiet) + " request " +
                  std::to_string(static_cast<int>(o.request)) + " long " +
                  std::to_string(o.longHelp) + " placement " +
                  std::to_string(static_cast<int>(o.placement)) + " error " +
                  std::to_string(o.error.has_value());
  // Added only when a pattern was chosen, so standard output shows as "pattern []" and differs
  // from no pattern at all.
  if (o.outputPattern) s += " pattern [" + *o.outputPattern + "]";
  return s;
}

TEST(LongOptionsTest, EachDoesWhatItsLetterDoes) {
  struct Case {
    std::vector<std::string> longForm;
    std::vector<std::string> letters;
  };
  const Case kCases[] = {
      {{"--width=40"}, {"/w40"}},
      {{"--width", "40"}, {"/w40"}},
      {{"--width=0040"}, {"/w40"}},
      {{"--width=2"}, {"/w2"}},
      {{"--width=9999"}, {"/w9999"}},
      {{"--tab-width=4"}, {"/t4"}},
      {{"--tab-width", "16"}, {"-T16"}},
      {{"--keep-words"}, {"/e"}},
      {{"--drop-space"}, {"/s"}},
      {{"--keep-full-width-words"}, {"/o"}},
      {{"--keep-full-width-digits"}, {"/k"}},
      {{"--drop-full-width-space"}, {"/a"}},
      {{"--all-rules"}, {"/z"}},
      {{"--keep-notation"}, {"/r"}},
      {{"--utf-8"}, {"/u"}},
      {{"--narrow-ambiguous"}, {"/n"}},
      {{"--jobs=3"}, {"/j3"}},
      {{"--jobs", "1"}, {"/j1"}},
      {{"--recursive"}, {"/*"}},
      {{"--sort=ascending"}, {"/_"}},
      {{"--sort", "descending"}, {"/^"}},
      {{"--stdout"}, {"/~"}},
      {{"--output=-"}, {"/~"}},
      {{"--output", "-"}, {"/~"}},
      {{"--output=out/*.ke"}, {"/~out/*.ke"}},
      {{"--output", "OUT\\*.KE"}, {"/~OUT\\*.KE"}},
      {{"--output-beside=sub/*.ke"}, {"/-sub/*.ke"}},
      {{"--output-beside=-"}, {"/-"}},
      {{"--output=-x"}, {"/~-x"}},  // only "-" itself is standard output
      {{"--quiet"}, {"/q"}},
      {{"--quiet"}, {"-Q"}},
      {{"--help"}, {"/?"}},  // the same request; --help asks for the long one
      // Mixed, and the last of a kind wins either way.
      {{"/w40", "--width=50", "-e", "--drop-space"}, {"/w50", "/e", "/s"}},
      {{"--output=a", "/-b"}, {"/-b"}},
      {{"--sort=descending", "/_"}, {"/_"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.longForm));
    // Not const, because the help row below changes one field before the comparison.
    RunOptions fromLong = optionsOf(c.longForm);
    RunOptions fromLetters;
    // The letter form of help is read here directly, with no target behind it and without the
    // index check of optionsOf.
    if (c.longForm.front() == "--help") {
      std::vector<std::string> args = c.letters;
      std::vector<char*> argv = argvOf(args);
      testing::FakeFileSystem files;
      fromLetters = readOptions(static_cast<int>(argv.size()), argv.data(), files);
      // The one field in which the two forms of help may differ; cleared, so that the rest can
      // still be compared.
      fromLong.longHelp = false;
    } else {
      fromLetters = optionsOf(c.letters);
    }
    // Two results that both hold an error could compare equal, so the long form is also required
    // to have none.
    EXPECT_FALSE(fromLong.error);
    EXPECT_EQ(shown(fromLetters), shown(fromLong));
  }
}

TEST(LongOptionsTest, RefusalsStopTheReadingWhereTheyStand) {
  using Kind = OptionError::Kind;
  struct Case {
    std::vector<std::string> args;
    Kind kind;
    // The name as typed, without the "=" and what follows it; values is the text that tells which
    // values the option accepts.
    std::string option;
    std::string value;
    std::string values;
    int lineWidth = 78;  // the options in front of the refusal count
  };
  // Long options are stricter than letters: "--width=40x" and "--width=+40" are refused where
  // "/w40x" and "/w+40" give 40. A separate value is taken even if it looks like an option, so
  // "--width" "--quiet" is a bad value and not a missing one. An empty value counts as missing,
  // but for an option that takes none even a lone "=" is refused.
  const Case kCases[] = {
      {{"--verbose", "a"}, Kind::kUnknown, "--verbose", "", ""},
      {{"--verbose=3", "a"}, Kind::kUnknown, "--verbose", "3", ""},
      {{"--HELP"}, Kind::kUnknown, "--HELP", "", ""},
      {{"--Width=40"}, Kind::kUnknown, "--Width", "40", ""},
      {{"--wid=40"}, Kind::kUnknown, "--wid", "40", ""},  // no abbreviations
      {{"--helpx"}, Kind::kUnknown, "--helpx", "", ""},
      {{"/w40", "--x", "/w50"}, Kind::kUnknown, "--x", "", "", 40},
      {{"--width=0", "a"}, Kind::kBadValue, "--width", "0", "2..9999"},
      {{"--width=1"}, Kind::kBadValue, "--width", "1", "2..9999"},
      {{"--width=10000"}, Kind::kBadValue, "--width", "10000", "2..9999"},
      {{"--width=99999999999999999999"}, Kind::kBadValue, "--width", "99999999999999999999",
       "2..9999"},
      {{"--width=abc"}, Kind::kBadValue, "--width", "abc", "2..9999"},
      {{"--width=40x"}, Kind::kBadValue, "--width", "40x", "2..9999"},
      {{"--width=+40"}, Kind::kBadValue, "--width", "+40", "2..9999"},
      {{"--width=-40"}, Kind::kBadValue, "--width", "-40", "2..9999"},
      {{"--width= 40"}, Kind::kBadValue, "--width", " 40", "2..9999"},
      {{"--width", "abc", "a"}, Kind::kBadValue, "--width", "abc", "2..9999"},
      {{"--width", "--quiet"}, Kind::kBadValue, "--width", "--quiet", "2..9999"},
      {{"--tab-width=1"}, Kind::kBadValue, "--tab-width", "1", "2..9999"},
      {{"--jobs=0"}, Kind::kBadValue, "--jobs", "0", "1..9999"},
      {{"--sort=up"}, Kind::kBadValue, "--sort", "up", "ascending|descending"},
      {{"--sort=Ascending"}, Kind::kBadValue, "--sort", "Ascending", "ascending|descending"},
      {{"--width="}, Kind::kMissingValue, "--width", "", "2..9999"},
      {{"--width"}, Kind::kMissingValue, "--width", "", "2..9999"},
      {{"--width", ""}, Kind::kMissingValue, "--width", "", "2..9999"},
      {{"--sort"}, Kind::kMissingValue, "--sort", "", "ascending|descending"},
      {{"--output="}, Kind::kMissingValue, "--output", "", "PATTERN|-"},
      {{"--output-beside"}, Kind::kMissingValue, "--output-beside", "", "PATTERN|-"},
      {{"--quiet=yes"}, Kind::kValueNotTaken, "--quiet", "yes", ""},
      {{"--recursive="}, Kind::kValueNotTaken, "--recursive", "", ""},
      {{"--help=me"}, Kind::kValueNotTaken, "--help", "me", ""},
  };
  testing::FakeFileSystem files;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    std::vector<char*> argv = argvOf(args);
    const RunOptions options = readOptions(static_cast<int>(argv.size()), argv.data(), files);
    // Stops the test at once, since the lines below read through the optional.
    ASSERT_TRUE(options.error);
    EXPECT_EQ(c.kind, options.error->kind);
    EXPECT_EQ(c.option, options.error->option);
    if (c.kind != Kind::kUnknown) {
      EXPECT_EQ(c.value, options.error->value);
    }
    EXPECT_EQ(c.values, options.error->values);
    // A refusal shows only in error: the request stays kRun, even for "--help=me", so a caller has
    // to look at error before acting on the request.
    EXPECT_EQ(RunOptions::Request::kRun, options.request);
    // With "/w40", "--x", "/w50" the width is 40: the option in front of the refusal was applied
    // and the one behind it was not.
    EXPECT_EQ(c.lineWidth, options.wrap.lineWidth);
  }
}

}  // namespace
}  // namespace kestrune
