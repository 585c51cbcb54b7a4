#include "wrap/line_wrapper.h"

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/memory_streams.h"
#include "wrap/wrap_settings.h"

namespace kestrune {
namespace {

using testing::StringInput;
using testing::StringOutput;

// The Shift-JIS bytes of the few characters the cases use, so that a case
// reads as the text it stands for. Anything else in the UTF-8 source is a
// mistake in the test.
struct SjisChar {
  std::string_view utf8;
  const char* sjis;
};
const SjisChar kSjisChars[] = {
    {"あ", "\x82\xA0"}, {"い", "\x82\xA2"}, {"う", "\x82\xA4"},
    {"え", "\x82\xA6"}, {"お", "\x82\xA8"}, {"か", "\x82\xA9"},
    {"き", "\x82\xAB"}, {"く", "\x82\xAD"}, {"、", "\x81\x41"},
    {"。", "\x81\x42"}, {"」", "\x81\x76"}, {"（", "\x81\x69"},
    {"　", "\x81\x40"}, {"１", "\x82\x50"}, {"２", "\x82\x51"},
    {"３", "\x82\x52"}, {"４", "\x82\x53"}, {"５", "\x82\x54"},
    {"６", "\x82\x55"}, {"７", "\x82\x56"}, {"Ａ", "\x82\x60"},
    {"Ｂ", "\x82\x61"}, {"ｲ", "\xB2"},      {"ｳ", "\xB3"},
    {"ｴ", "\xB4"},      {"ｶ", "\xB6"},      {"ｷ", "\xB7"},
    {"ｹ", "\xB9"},      {"ｻ", "\xBB"},      {"ｼ", "\xBC"},
    {"ｽ", "\xBD"},      {"）", "\x81\x6A"},
};

// UTF-8 text of ASCII and the characters above, as Shift-JIS bytes.
std::string sj(std::string_view utf8) {
  std::string out;
  while (!utf8.empty()) {
    if (static_cast<unsigned char>(utf8[0]) < 0x80) {
      out += utf8[0];
      utf8.remove_prefix(1);
      continue;
    }
    bool found = false;
    for (const SjisChar& c : kSjisChars) {
      if (utf8.substr(0, c.utf8.size()) == c.utf8) {
        out += c.sjis;
        utf8.remove_prefix(c.utf8.size());
        found = true;
        break;
      }
    }
    if (!found) throw std::logic_error("no Shift-JIS bytes for a test character");
  }
  return out;
}

// The output of the given lines: each ends in CR LF, as text-mode streams
// write a line end.
std::string lines(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) out += t + "\r\n";
  return out;
}

enum Rule : unsigned {
  kKeepHalfWidthWords = 1,  // e
  kDropHalfWidthSpace = 2,  // s
  kKeepFullWidthWords = 4,  // o
  kKeepFullWidthDigits = 8,  // k
  kDropFullWidthSpace = 16,  // a
  kAllRules = 31,
};

WrapSettings makeSettings(int width, int tabWidth, unsigned rules) {
  WrapSettings s;
  s.lineWidth = static_cast<std::int16_t>(width);
  s.tabWidth = static_cast<std::int16_t>(tabWidth);
  s.keepHalfWidthWords = (rules & kKeepHalfWidthWords) != 0;
  s.dropHalfWidthSpace = (rules & kDropHalfWidthSpace) != 0;
  s.keepFullWidthWords = (rules & kKeepFullWidthWords) != 0;
  s.keepFullWidthDigits = (rules & kKeepFullWidthDigits) != 0;
  s.dropFullWidthSpace = (rules & kDropFullWidthSpace) != 0;
  return s;
}

// Runs the wrapper over text-mode memory streams (binary input on request).
std::string wrap(std::string input, const WrapSettings& settings,
                 bool textModeInput = true) {
  StringInput in(std::move(input), textModeInput);
  StringOutput out;
  wrapStream(in, out, settings);
  return out.str();
}

std::string wrap10(std::string input, unsigned rules = 0,
                   bool textModeInput = true) {
  return wrap(std::move(input), makeSettings(10, 4, rules), textModeInput);
}

std::string wrap10OneByteAtATime(std::string input, unsigned rules = 0,
                                 bool textModeInput = true) {
  // One byte per read: no block then holds the W + 2 bytes a long line
  // needs, so the wrapper cuts every line in its buffer instead of where the
  // line lies in the block.
  StringInput in(std::move(input), textModeInput, 1);
  testing::StringOutput out;
  wrapStream(in, out, makeSettings(10, 4, rules));
  return out.str();
}

// Both ways of cutting a line must give `expected`: in the block, which the
// whole input in one read allows for most lines, and in the buffer. The
// very first line goes through the buffer, which takes the first block, so
// the input is also run after a line of its own: its first line is then cut
// in the block as well.
void expectWrap10(const std::string& expected, const std::string& input,
                  unsigned rules = 0, bool textModeInput = true) {
  EXPECT_EQ(expected, wrap10(input, rules, textModeInput)) << "read whole";
  EXPECT_EQ(lines({"-"}) + expected, wrap10("-\n" + input, rules, textModeInput))
      << "read whole, after a line";
  EXPECT_EQ(expected, wrap10OneByteAtATime(input, rules, textModeInput))
      << "one byte per read";
}

// Every case of the wrapper's edge-case table: W = 10, T = 4.
TEST(WrapStreamTest, EdgeCaseTable) {
  struct Case {
    const char* name;
    std::string input;
    unsigned rules;
    std::string expected;
  };
  const std::string a11 = sj("a、、、、、、、、、、、\n");
  const Case kCases[] = {
      {"empty input", "", 0, ""},
      {"last line without a line end", "abc", 0, lines({"abc"})},
      {"empty line", "\n", 0, lines({""})},
      {"exactly W columns, last character line-end-forbidden", "abcdefghi(\n", 0,
       lines({"abcdefghi", "("})},
      {"W + 1 columns, then a long line", "ABCDEFGHIJK\nLMNOPQRSTUVWX\n", 0,
       lines({"ABCDEFGHIJ", "K", "LMNOPQRSTU", "VWX"})},
      {"tab", "a\tb\n", 0, lines({"a   b"})},
      {"tabs", "abc\tdefghi\tXYZ\n", 0, lines({"abc defghi", "XYZ"})},
      {"tab whose stop lies beyond W", "abcdefghi\tXYZ\n", 0,
       lines({"abcdefghi ", "XYZ"})},
      {"tab at column W", "abcdefghij\tXYZ\n", 0, lines({"abcdefghij", "XYZ"})},
      {"tab at column W + 1", "abcdefghijk\tXYZ\n", 0,
       lines({"abcdefghij", "k   XYZ"})},
      {"closing marks at the break", sj("あいうえお、。」かきく\n"), 0,
       lines({sj("あいうえ"), sj("お、。」か"), sj("きく")})},
      {"opening bracket at the break", sj("あいうえ（おかき\n"), 0,
       lines({sj("あいうえ"), sj("（おかき")})},
      {"two-byte character straddling W", sj("aあいうえお\n"), 0,
       lines({sj("aあいうえ"), sj("お")})},
      {"dropHalfWidthSpace", "abcdefghij  klm\n", kDropHalfWidthSpace,
       lines({"abcdefghij", "klm"})},
      {"dropHalfWidthSpace off", "abcdefghij  klm\n", 0,
       lines({"abcdefghij", "  klm"})},
      {"dropHalfWidthSpace, three spaces", "abcdefghi   klm\n",
       kDropHalfWidthSpace, lines({"abcdefghi ", "klm"})},
      {"dropFullWidthSpace", sj("あいうえお　かき\n"), kDropFullWidthSpace,
       lines({sj("あいうえお"), sj("かき")})},
      {"dropFullWidthSpace off", sj("あいうえお　かき\n"), 0,
       lines({sj("あいうえお"), sj("　かき")})},
      {"keepHalfWidthWords, word longer than W", "abcdefghijklmnopqrstuvwxyz\n",
       kKeepHalfWidthWords, lines({"abcdefghijkl", "mnopqrstuvwx", "yz"})},
      {"keepHalfWidthWords, words", "hello world foo\n", kKeepHalfWidthWords,
       lines({"hello ", "world foo"})},
      {"keepHalfWidthWords, unbreakable W + 1 columns", "abcdefghijk\n",
       kKeepHalfWidthWords, lines({"abcdefghijk"})},
      // The line end right after the run is its newline.
      {"keepHalfWidthWords, unbreakable W + 2 columns", "abcdefghijkl\nxyz\n",
       kKeepHalfWidthWords, lines({"abcdefghijkl", "xyz"})},
      {"keepHalfWidthWords, half-width katakana", sj("ab ｲｳｴｶｷｹｻｼｽ\n"),
       kKeepHalfWidthWords, lines({sj("ab ｲｳｴｶｷｹｻ"), sj("ｼｽ")})},
      {"keepFullWidthDigits", sj("あい１２３４５６７\n"), kKeepFullWidthDigits,
       lines({sj("あい"), sj("１２３４５６"), sj("７")})},
      {"keepFullWidthWords", sj("あいＡＢ１２３４５\n"), kKeepFullWidthWords,
       lines({sj("あい"), sj("ＡＢ１２３４"), sj("５")})},
      {"keepFullWidthDigits only, same text", sj("あいＡＢ１２３４５\n"),
       kKeepFullWidthDigits, lines({sj("あいＡＢ"), sj("１２３４５")})},
      {"keepFullWidthWords wins over keepFullWidthDigits", sj("あいＡＢ１２３４５\n"),
       kKeepFullWidthWords | kKeepFullWidthDigits,
       lines({sj("あい"), sj("ＡＢ１２３４"), sj("５")})},
      // The lead byte waits for the second line, which is then a full run
      // of W + 2 columns whose line end comes right after it.
      {"no break point, buffer ending in a lead byte", a11, 0,
       lines({sj("a、、、、、"), sj("、、、、、、")})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectWrap10(c.expected, c.input, c.rules);
  }
}

// A TAB at column W + 1 behind a run with no break point stays in the buffer,
// like a lead byte without its trail, and is expanded at the start of the
// next line: no TAB byte is ever written.
TEST(WrapStreamTest, DeferredTabBehindUnbreakableRunStartsTheNextLine) {
  struct Case {
    const char* name;
    std::string input;
    unsigned rules;
    std::string expected;
  };
  const Case kCases[] = {
      {"half-width word", "abcdefghijk\tXYZ\n", kKeepHalfWidthWords,
       lines({"abcdefghijk", "    XYZ"})},
      {"closing marks", sj("a、、、、、\tb\n"), 0,
       lines({sj("a、、、、、"), "    b"})},
      {"tab then line end", "abcdefghijk\t\n", kKeepHalfWidthWords,
       lines({"abcdefghijk", "    "})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = wrap10(c.input, c.rules);
    EXPECT_EQ(c.expected, out);
    EXPECT_EQ(std::string::npos, out.find('\t'));
  }
}

// A lead byte that ends the input has no trail in the buffer: a wrapper
// that reads "the next byte" there takes whatever an earlier line left. The
// first line of each case leaves such a byte at index W + 1.
TEST(WrapStreamTest, LeadByteWithoutTrailIgnoresStaleEntries) {
  struct Case {
    const char* name;
    std::string input;
    unsigned rules;
    std::string expected;
  };
  const Case kCases[] = {
      // The trail of 、 (0x41) stays at index 11: read as the trail of the
      // last lead it would make 、, forbid the break at W and move it left.
      {"break search", sj("((、、、、、\n") + "abcdefghij\x81", 0,
       lines({sj("((、、、、、"), "abcdefghij", "\x81"})},
      // The trail of 　 (0x40) stays at index 11: read as the trail it would
      // make a full-width space and drop two bytes of a one-byte rest.
      {"full-width space deletion", sj("((、、、、　\n") + "abcdefghij\x81",
       kDropFullWidthSpace, lines({sj("((、、、、"), "abcdefghij", "\x81"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectWrap10(c.expected, c.input, c.rules);
  }
}

TEST(WrapStreamTest, LeadByteAtTheEndOfInputOrBuffer) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"last byte of a short input", "ab\x81", lines({"ab\x81"})},
      {"last byte at column W - 1", "abcdefghi\x81", lines({"abcdefghi\x81"})},
      {"last byte at column W", "abcdefghij\x81", lines({"abcdefghij", "\x81"})},
      {"last byte at column W + 1", "abcdefghijk\x81", lines({"abcdefghij", "k\x81"})},
      // The trail is read for the next line and joins its lead there.
      {"lead as the last buffer entry", sj("abcdefghijkあ\n"),
       lines({"abcdefghij", sj("kあ")})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectWrap10(c.expected, c.input);
  }
}

// A lead byte at entry W + 1 of a run without a break point waits for the
// next line, where the byte after it settles whether it begins a two-byte
// character or stands alone.
TEST(WrapStreamTest, LeadByteWaitingBehindUnbreakableRun) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case kCases[] = {
      {"a trail after it", sj("abcdefghijkあ\n"), lines({"abcdefghijk", sj("あ")})},
      {"a byte that can be no trail after it", "abcdefghijk\x81 x\n",
       lines({"abcdefghijk", "\x81 x"})},
      {"a line end after it", "abcdefghijk\x81\nxyz\n",
       lines({"abcdefghijk", "\x81", "xyz"})},
      {"a TAB after it", "abcdefghijk\x81\tb\n", lines({"abcdefghijk", "\x81   b"})},
      {"the end of the input after it", "abcdefghijk\x81", lines({"abcdefghijk", "\x81"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectWrap10(c.expected, c.input, kKeepHalfWidthWords);
  }
}

// A line end right after a cut is the newline that the cut wrote: after a run
// written whole, and after spaces dropped up to the end of the buffer, as at
// a break that falls on it. One line-end byte only: a second one is an empty
// input line, and so is the LF of a CR LF pair that binary input hands over.
TEST(WrapStreamTest, LineEndRightAfterACutIsItsNewline) {
  struct Case {
    const char* name;
    std::string input;
    unsigned rules;
    bool textModeInput;
    std::string expected;
  };
  const Case kCases[] = {
      {"after a run of W + 2 columns", "abcdefghijkl\nnext\n", kKeepHalfWidthWords, true,
       lines({"abcdefghijkl", "next"})},
      {"after a run of W + 2 columns, an empty line after it", "abcdefghijkl\n\nnext\n",
       kKeepHalfWidthWords, true, lines({"abcdefghijkl", "", "next"})},
      {"after a run of W + 2 columns, CR LF in binary input", "abcdefghijkl\r\nnext\n",
       kKeepHalfWidthWords, false, lines({"abcdefghijkl", "", "next"})},
      {"after a run of W + 2 columns, CR in binary input", "abcdefghijkl\rnext\n",
       kKeepHalfWidthWords, false, lines({"abcdefghijkl", "next"})},
      {"after a run of W + 2 columns at the end of the input", "abcdefghijkl",
       kKeepHalfWidthWords, true, lines({"abcdefghijkl"})},
      // Both lines are runs without a break point: the first breaks only
      // after あ, the second not at all.
      {"after a run of closing marks", sj("ああああく。」」、）\nか\n"), 0, true,
       lines({sj("ああああ"), sj("く。」」、）"), sj("か")})},
      {"after two spaces dropped", "abcdefghij  \nxyz\n", kDropHalfWidthSpace, true,
       lines({"abcdefghij", "xyz"})},
      {"after two spaces dropped, an empty line after it", "abcdefghij  \n\nxyz\n",
       kDropHalfWidthSpace, true, lines({"abcdefghij", "", "xyz"})},
      {"after two spaces dropped, CR LF in binary input", "abcdefghij  \r\nxyz\n",
       kDropHalfWidthSpace, false, lines({"abcdefghij", "", "xyz"})},
      // The line end lies in the buffer here, at the break after the space.
      {"after one space dropped", "abcdefghij \nxyz\n", kDropHalfWidthSpace, true,
       lines({"abcdefghij", "xyz"})},
      {"after two spaces kept", "abcdefghij  \nxyz\n", 0, true,
       lines({"abcdefghij", "  ", "xyz"})},
      {"after a full-width space dropped", sj("あいうえお　\nかき\n"), kDropFullWidthSpace,
       true, lines({sj("あいうえお"), sj("かき")})},
      {"after a full-width space dropped, an empty line after it",
       sj("あいうえお　\n\nかき\n"), kDropFullWidthSpace, true,
       lines({sj("あいうえお"), "", sj("かき")})},
      // Not after a line cut at a break point before the end of its buffer.
      {"after the rest of a line", "abcdefghijk\nxyz\n", 0, true,
       lines({"abcdefghij", "k", "xyz"})},
      // A run whose buffer ends in its line end takes that one as its
      // newline, and no more.
      {"after a run ended by its line end, an empty line after it", "abcdefghijk\n\nxyz\n",
       kKeepHalfWidthWords, true, lines({"abcdefghijk", "", "xyz"})},
      {"after a run of W columns ended by its line end, an empty line after it",
       "((((((((((\n\nxyz\n", 0, true, lines({"((((((((((", "", "xyz"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectWrap10(c.expected, c.input, c.rules, c.textModeInput);
  }
}

// A lead byte that no trail byte follows is a character of one column on its
// own, written unchanged, and the byte after it is read for what it is: a
// line end ends the line, a TAB is expanded. Malformed input so passes
// through byte for byte, and no TAB byte is ever written.
TEST(WrapStreamTest, MalformedTrailBytesPassThrough) {
  struct Case {
    const char* name;
    std::string input;
    unsigned rules;
    bool textModeInput;
    std::string expected;
  };
  const Case kCases[] = {
      {"TAB after a lead byte", "a\x81\tb\n", 0, true, lines({"a\x81  b"})},
      {"TAB after a lead byte at column W, carried to the next line",
       "abcdefghij\x81\t\n", 0, true, lines({"abcdefghij", "\x81   "})},
      {"line end after a lead byte", "\x81\nab\n", 0, true, lines({"\x81", "ab"})},
      {"line end after a lead byte, mid-line", "abc\x81\nxyz\n", 0, true,
       "abc\x81\r\nxyz\r\n"},
      // The line end after the lead byte lies at the width, where the break
      // falls, and goes with it.
      {"line end after a lead byte at column W - 1", "abcdefghi\x81\nab\n", 0, true,
       lines({"abcdefghi\x81", "ab"})},
      {"line end after a lead byte at column W", "abcdefghij\x81\nxyz\n", 0, true,
       lines({"abcdefghij", "\x81", "xyz"})},
      {"CR after a lead byte, binary input", "ab\x81\rcd\n", 0, false,
       lines({"ab\x81", "cd"})},
      {"CR LF after a lead byte, binary input", "ab\x81\r\ncd\n", 0, false,
       lines({"ab\x81", "", "cd"})},
      {"lead byte at the end of the input", "abc\x81", 0, true, lines({"abc\x81"})},
      {"lead byte before a byte that can be no trail", "a\x81 b\x9F\x7F" "c\xE0\xFD\n", 0,
       true, lines({"a\x81 b\x9F\x7F" "c\xE0\xFD"})},
      // In no set: not line-start-forbidden, so the break may fall before it
      // when a closing parenthesis forbids the one after it ...
      {"break before a lead byte alone", "abcdefghi\x81)xyz\n", 0, true,
       lines({"abcdefghi", "\x81)xyz"})},
      // ... and neither a letter nor a digit, so no word holds it.
      {"break after a lead byte alone", "abcdefghi\x81" "0123\n", kKeepHalfWidthWords, true,
       lines({"abcdefghi\x81", "0123"})},
      // A TAB at the width expands to nothing, so the byte after it follows
      // the lead byte in the buffer; the two are still no character: with
      // "e" (0x81 0x65 would be the opening ‘) or "A" (0x81 0x41, 、) after
      // it, the break after the lead byte stays allowed.
      {"lead byte alone before a TAB that vanishes at the width", "abcdefghi\x81\tef\n",
       kKeepHalfWidthWords, true, lines({"abcdefghi\x81", "ef"})},
      {"lead byte alone before a TAB that vanishes, then a letter", "abcdefghi\x81\tAB\n",
       kKeepHalfWidthWords, true, lines({"abcdefghi\x81", "AB"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    expectWrap10(c.expected, c.input, c.rules, c.textModeInput);
  }
}

TEST(WrapStreamTest, LineEnds) {
  struct Case {
    const char* name;
    std::string input;
    bool textModeInput;
    std::string expected;
  };
  const Case kCases[] = {
      {"CR LF input", "abc\r\ndef\r\n", true, lines({"abc", "def"})},
      {"0x1A ends the input", "abc\n\x1A" "def\n", true, lines({"abc"})},
      {"0x1A mid-line", "ab\x1A" "cd\n", true, lines({"ab"})},
      // A CR that reaches the wrapper is a line end as well.
      {"CR alone", "ab\rcd\n", false, lines({"ab", "cd"})},
      {"CR at the break is consumed", "abcdefghij\rk\n", false,
       lines({"abcdefghij", "k"})},
      // The line end at column W falls at the break and is consumed there:
      // no empty line follows.
      {"exactly W columns", "abcdefghij\nk\n", true, lines({"abcdefghij", "k"})},
      {"exactly W columns, two-byte", sj("あいうえお\nか\n"), true,
       lines({sj("あいうえお"), sj("か")})},
      {"exactly W columns, closing mark last", "abcdefghi)\n", true,
       lines({"abcdefghi)"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected,
              wrap(c.input, makeSettings(10, 4, 0), c.textModeInput));
  }
}

TEST(WrapStreamTest, ExtremeWidths) {
  struct Case {
    const char* name;
    std::string input;
    int width;
    int tabWidth;
    unsigned rules;
    std::string expected;
  };
  const std::string a = "a";
  const Case kCases[] = {
      {"W = 2, one-byte", "abcde\n", 2, 4, 0, lines({"ab", "cd", "e"})},
      {"W = 2, two-byte", sj("あいう\n"), 2, 4, 0, lines({sj("あ"), sj("い"), sj("う")})},
      {"W = 2, closing mark", sj("あ、い\n"), 2, 4, 0, lines({sj("あ、"), sj("い")})},
      {"W = 2, tab", "a\tb\n", 2, 8, 0, lines({"a ", "b"})},
      {"W = 2, tab at W + 1", "abc\td\n", 2, 8, 0, lines({"ab", "c ", "d"})},
      {"W = 9999, long line", std::string(10000, 'a') + "\n", 9999, 8, 0,
       lines({std::string(9999, 'a'), "a"})},
      {"W = 9999, unbreakable run", std::string(20000, 'a') + "\n", 9999, 8,
       kKeepHalfWidthWords, lines({std::string(10001, 'a'), std::string(9999, 'a')})},
      {"W = 9999, tab to the width", "\tx\n", 9999, 9999, 0,
       lines({std::string(9999, ' '), "x"})},
      {"W = 9999, deferred tab", std::string(10000, 'a') + "\tb\n", 9999, 8,
       kKeepHalfWidthWords, lines({std::string(10000, 'a'), "        b"})},
      {"W = 9999, lead byte before a line end", "abc\x81\nxyz\n", 9999, 8, 0,
       "abc\x81\r\nxyz\r\n"},
      {"W = 9999, line end right after an unbreakable run",
       std::string(10001, 'a') + "\nb\n", 9999, 8, kKeepHalfWidthWords,
       lines({std::string(10001, 'a'), "b"})},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected,
              wrap(c.input, makeSettings(c.width, c.tabWidth, c.rules)));
  }
}

TEST(WrapStreamTest, InputEndAndFailedOutputDoNotChangeTheResult) {
  const WrapSettings settings = makeSettings(10, 4, 0);
  {
    // A read error ends the input as its end would: the last line still
    // gets its line end.
    StringInput in("abc\nde");
    in.failAtEnd();
    StringOutput out;
    wrapStream(in, out, settings);
    EXPECT_TRUE(in.readError());
    EXPECT_EQ(lines({"abc", "de"}), out.str());
  }
  {
    // A failed write is not looked at: the wrapper reads on to the end. The
    // output is larger than any stream buffer, so the write fails mid-run.
    std::string input;
    for (int i = 0; i < 20000; ++i) input += "abcdefghij\n";
    StringInput in(input);
    StringOutput out(true, 5);
    wrapStream(in, out, settings);
    EXPECT_TRUE(in.failed());
    EXPECT_TRUE(out.failed());
    EXPECT_EQ("abcde", out.bytes());
  }
}

TEST(WrapStreamTest, LeavesTheOutputUnflushed) {
  StringInput in("abc\n");
  StringOutput out;
  wrapStream(in, out, makeSettings(10, 4, 0));
  EXPECT_EQ("", out.bytes());
  EXPECT_EQ("abc\r\n", out.str());
}

// The settings a run starts from before any option: W = 78, T = 8, no
// optional rule.
TEST(WrapStreamTest, DefaultSettingsWrapAt78WithTabStopsOf8) {
  const std::string line = std::string(77, 'a') + "\tb" + std::string(80, 'c');
  EXPECT_EQ(lines({std::string(77, 'a') + " ", "b" + std::string(77, 'c'),
                   "ccc"}),
            wrap(line + "\n", WrapSettings{}));
  EXPECT_EQ(lines({"a       b"}), wrap("a\tb\n", WrapSettings{}));
  EXPECT_EQ(lines({std::string(78, 'x'), "  y"}),
            wrap(std::string(78, 'x') + "  y\n", WrapSettings{}))
      << "spaces after a break are kept";
}

}  // namespace
}  // namespace kestrune
