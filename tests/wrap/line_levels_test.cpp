// The line-breaking levels and hanging punctuation, in both encodings: each
// case is wrapped as Shift-JIS and as UTF-8, read whole (after a line of its
// own too, so its first line is cut where it lies in the block) and a byte
// per read (every line cut in the buffer).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/utf8_agreement.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

struct Layout {
  int width = 10;
  WrapSettings::LineBreak level = WrapSettings::kLoose;
  bool hang = false;
  const char* letters = "";  // of e, s, o, k, a, r
  int tabWidth = 4;
};

WrapSettings settingsOf(const Layout& layout) {
  WrapSettings s;
  s.lineWidth = static_cast<std::int16_t>(layout.width);
  s.tabWidth = static_cast<std::int16_t>(layout.tabWidth);
  s.lineBreak = layout.level;
  s.hangPunctuation = layout.hang ? 1 : 0;
  for (const char* c = layout.letters; *c != '\0'; ++c) {
    switch (*c) {
      case 'e': s.keepHalfWidthWords = 1; break;
      case 's': s.dropHalfWidthSpace = 1; break;
      case 'o': s.keepFullWidthWords = s.keepFullWidthDigits = 1; break;
      case 'k': s.keepFullWidthDigits = 1; break;
      case 'a': s.dropFullWidthSpace = 1; break;
      case 'r': s.keepNotation = 1; break;
      default: ADD_FAILURE() << "no letter " << *c;
    }
  }
  return s;
}

// Wraps `utf8` (and its Shift-JIS form, when `shiftJisToo`) every way and
// expects `expected`, lines ended by LF, in each.
void expectLayout(const std::string& expected, const std::string& utf8, const Layout& layout,
                  bool shiftJisToo = true) {
  WrapSettings u = settingsOf(layout);
  u.utf8Text = 1;
  EXPECT_EQ(expected, wrapInMemory(utf8, u)) << "UTF-8, read whole";
  EXPECT_EQ("-\n" + expected, wrapInMemory("-\n" + utf8, u)) << "UTF-8, after a line";
  EXPECT_EQ(expected, wrapInMemory(utf8, u, 1)) << "UTF-8, a byte per read";
  if (!shiftJisToo) return;
  const std::optional<std::string> shiftJis = utf8ToCp932(utf8);
  ASSERT_TRUE(shiftJis.has_value());
  const WrapSettings s = settingsOf(layout);
  const auto asUtf8 = [](const std::string& out) { return cp932ToUtf8(out).value_or("?"); };
  EXPECT_EQ(expected, asUtf8(wrapInMemory(*shiftJis, s))) << "Shift-JIS, read whole";
  EXPECT_EQ("-\n" + expected, asUtf8(wrapInMemory("-\n" + *shiftJis, s)))
      << "Shift-JIS, after a line";
  EXPECT_EQ(expected, asUtf8(wrapInMemory(*shiftJis, s, 1))) << "Shift-JIS, a byte per read";
}

constexpr WrapSettings::LineBreak kLevels[] = {WrapSettings::kLoose, WrapSettings::kNormal,
                                               WrapSettings::kStrict};
const char* nameOf(WrapSettings::LineBreak level) {
  return level == WrapSettings::kLoose ? "loose" : level == WrapSettings::kNormal ? "normal" : "strict";
}

// Every added member at the start of the next line: at W = 10 it comes
// right after five full-width characters (or ten half-width ones); from the
// level that adds it on, the character before it goes down with it.
TEST(LineLevelsTest, EachMemberAtTheBreakInEachLevel) {
  struct Members {
    WrapSettings::LineBreak from;
    std::vector<const char*> characters;
    bool shiftJisToo;
  };
  const Members kMembers[] = {
      {WrapSettings::kNormal,
       {"ぁ", "ぃ", "ぅ", "ぇ", "ぉ", "っ", "ゃ", "ゅ", "ょ", "ゎ", "ァ", "ィ", "ゥ", "ェ",
        "ォ", "ッ", "ャ", "ュ", "ョ", "ヮ", "ヵ", "ヶ", "ー", "ヽ", "ヾ", "ゝ", "ゞ", "々",
        "：", "；", "％", "‰", "°", "′", "″", "℃", "￠"},
       true},
      {WrapSettings::kNormal, {"ゕ", "ゖ", "ㇰ", "ㇿ", "〻"}, false},
      {WrapSettings::kStrict, {"‐", "～"}, true},
      // 〜 is U+301C, which the converter gives ～ back for.
      {WrapSettings::kStrict, {"゠", "〜"}, false},
  };
  for (const Members& m : kMembers) {
    for (const char* c : m.characters) {
      for (const auto level : kLevels) {
        SCOPED_TRACE(std::string(c) + " " + nameOf(level));
        const std::string input = std::string("あいうえお") + c + "か\n";
        const std::string expected = level >= m.from ? std::string("あいうえ\nお") + c + "か\n"
                                                     : std::string("あいうえお\n") + c + "か\n";
        expectLayout(expected, input, {10, level}, m.shiftJisToo);
      }
    }
  }
  const Members kNarrow[] = {
      {WrapSettings::kNormal, {"ｧ", "ｨ", "ｩ", "ｪ", "ｫ", "ｬ", "ｭ", "ｮ", "ｯ", "ｰ", ":", ";", "%"}, true},
      {WrapSettings::kStrict, {"–"}, false},
  };
  for (const Members& m : kNarrow) {
    for (const char* c : m.characters) {
      for (const auto level : kLevels) {
        SCOPED_TRACE(std::string(c) + " " + nameOf(level));
        // – takes two columns, as East Asian Width ambiguous.
        const bool wide = std::string(c) == "–";
        const std::string before = wide ? "あいうえお" : "ｱｲｳｴｵｶｷｸｹｺ";
        const std::string kept = wide ? "あいうえ\nお" : "ｱｲｳｴｵｶｷｸｹ\nｺ";
        const std::string input = before + c + "x\n";
        const std::string expected =
            level >= m.from ? kept + c + "x\n" : before + "\n" + c + "x\n";
        expectLayout(expected, input, {10, level}, m.shiftJisToo);
      }
    }
  }
}

// A prefix at the end of a line goes down to the next from normal on.
TEST(LineLevelsTest, PrefixesNeverEndALineFromNormalOn) {
  for (const char* c : {"￥", "＄", "￡"}) {
    for (const auto level : kLevels) {
      SCOPED_TRACE(std::string(c) + " " + nameOf(level));
      const std::string input = std::string("あいうえ") + c + "かき\n";
      expectLayout(level == WrapSettings::kLoose ? std::string("あいうえ") + c + "\nかき\n"
                                                 : std::string("あいうえ\n") + c + "かき\n",
                   input, {10, level});
    }
  }
  expectLayout("ｱｲｳｴｵｶｷｸｹ$\nx\n", "ｱｲｳｴｵｶｷｸｹ$x\n", {10, WrapSettings::kLoose});
  expectLayout("ｱｲｳｴｵｶｷｸｹ\n$x\n", "ｱｲｳｴｵｶｷｸｹ$x\n", {10, WrapSettings::kStrict});
}

// ―― …… ‥‥ at every column around the break: from normal on, the pair is
// never split, and it goes down whole.
TEST(LineLevelsTest, InseparablePairsAtEveryColumnAroundTheBreak) {
  struct Column {
    int before;  // half-width letters in front of the pair
    const char* loose;
    const char* normal;
  };
  const Column kColumns[] = {
      {6, "aaaaaa@@\nかき\n", "aaaaaa@@\nかき\n"},
      {7, "aaaaaaa@\n@かき\n", "aaaaaaa\n@@かき\n"},
      {8, "aaaaaaaa@\n@かき\n", "aaaaaaaa\n@@かき\n"},
      {9, "aaaaaaaaa\n@@かき\n", "aaaaaaaaa\n@@かき\n"},
      {10, "aaaaaaaaaa\n@@かき\n", "aaaaaaaaaa\n@@かき\n"},
  };
  const auto put = [](std::string text, const std::string& mark) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, mark);
    return text;
  };
  for (const char* mark : {"―", "…", "‥"}) {
    for (const Column& c : kColumns) {
      for (const auto level : kLevels) {
        SCOPED_TRACE(std::string(mark) + " after " + std::to_string(c.before) + " " + nameOf(level));
        const std::string input = std::string(static_cast<std::size_t>(c.before), 'a') + put("@@かき\n", mark);
        expectLayout(put(level == WrapSettings::kLoose ? c.loose : c.normal, mark), input,
                     {10, level});
      }
    }
  }
  // Two different ones may part; — and ― are one mark.
  expectLayout("aaaaaaaa―\n…かき\n", "aaaaaaaa―…かき\n", {10, WrapSettings::kNormal});
  expectLayout("aaaaaaaa\n—―かき\n", "aaaaaaaa—―かき\n", {10, WrapSettings::kNormal}, false);
  // A run of them wider than the width still breaks.
  expectLayout("――――――\n――\n", "――――――――\n", {10, WrapSettings::kNormal});
}

TEST(LineLevelsTest, HangingMarks) {
  struct Case {
    const char* name;
    const char* input;
    Layout layout;
    const char* withoutHang;
    const char* withHang;
  };
  const Case kCases[] = {
      {"。 full width at W + 1", "あいうえお。かき\n", {}, "あいうえ\nお。かき\n",
       "あいうえお。\nかき\n"},
      {"、 straddling the width", "aあいうえ、かき\n", {}, "aあいう\nえ、かき\n",
       "aあいうえ、\nかき\n"},
      {"｡ half width at W + 1", "abcdefghij｡xyz\n", {}, "abcdefghi\nj｡xyz\n",
       "abcdefghij｡\nxyz\n"},
      {"､ half width at W + 1", "abcdefghij､xyz\n", {}, "abcdefghi\nj､xyz\n",
       "abcdefghij､\nxyz\n"},
      {"，", "あいうえお，かき\n", {}, "あいうえ\nお，かき\n", "あいうえお，\nかき\n"},
      {"．", "あいうえお．かき\n", {}, "あいうえ\nお．かき\n", "あいうえお．\nかき\n"},
      {"。」 at W + 1", "あいうえお。」か\n", {}, "あいうえ\nお。」か\n", "あいうえ\nお。」か\n"},
      {"two marks in a row", "あいうえお、、かき\n", {}, "あいうえ\nお、、かき\n",
       "あいうえ\nお、、かき\n"},
      {"mark then a small kana, normal", "あいうえお、っか\n", {10, WrapSettings::kNormal},
       "あいうえ\nお、っか\n", "あいうえ\nお、っか\n"},
      {"mark then a small kana, loose", "あいうえお、っか\n", {}, "あいうえ\nお、っか\n",
       "あいうえお、\nっか\n"},
      {"a mark at the end of the text", "あいうえお。", {}, "あいうえ\nお。\n",
       "あいうえお。\n"},
      {"a mark before a line end", "あいうえお。\nかき\n", {}, "あいうえ\nお。\nかき\n",
       "あいうえお。\nかき\n"},
      {"a mark after a TAB", "abcdefgh\t。xy\n", {}, "abcdefgh \n 。xy\n",
       "abcdefgh  。\nxy\n"},
      {"under s", "abcdefghij｡ xyz\n", {10, WrapSettings::kLoose, false, "s"},
       "abcdefghi\nj｡ xyz\n", "abcdefghij｡\nxyz\n"},
      {"under s, a space before the mark", "abcdefghi ｡xy\n", {10, WrapSettings::kLoose, false, "s"},
       "abcdefghi\n｡xy\n", "abcdefghi ｡\nxy\n"},
      {"under a", "あいうえお。　かき\n", {10, WrapSettings::kLoose, false, "a"},
       "あいうえ\nお。　かき\n", "あいうえお。\nかき\n"},
      {"a run without a break still breaks", "abcdefghij。xy\n", {10, WrapSettings::kLoose, false, "e"},
       "abcdefghij。\nxy\n", "abcdefghij。\nxy\n"},
      {"next to a notation unit", "あいうえお。漢《か》です\n", {10, WrapSettings::kLoose, false, "r"},
       "あいうえ\nお。\n漢《か》で\nす\n", "あいうえお。\n漢《か》で\nす\n"},
      {"inside a notation unit", "abcdef漢《。》くけ\n", {10, WrapSettings::kLoose, false, "r"},
       "abcdef\n漢《。》く\nけ\n", "abcdef\n漢《。》く\nけ\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Layout layout = c.layout;
    layout.hang = false;
    expectLayout(c.withoutHang, c.input, layout);
    layout.hang = true;
    expectLayout(c.withHang, c.input, layout);
  }
}

// A line cut open for a hanging mark is settled where its rest lies in the
// block, or by the buffer once the rest is read: each read size ends a
// block at another byte around the mark, and the layout stays the same.
// A line of its own comes first, so that a case is cut where it lies in
// the block, and lines follow it, so that a block read whole holds more
// than the next few lines past the mark.
TEST(LineLevelsTest, HangingMarksAtEveryReadBoundary) {
  const std::string tail = "たちつてと\nなにぬねの\nはひふへほ\nまみむめも\n";
  struct Case {
    const char* name;
    const char* input;
    Layout layout;
    const char* expected;
  };
  constexpr Layout kHang{10, WrapSettings::kLoose, true};
  const Case kCases[] = {
      {"the rest fills a line", "あいうえお。かきくけこさしすせ\n", kHang,
       "あいうえお。\nかきくけこ\nさしすせ\n"},
      {"the rest ends short", "あいうえお。か\nき\n", kHang, "あいうえお。\nか\nき\n"},
      {"the mark ends the input line", "あいうえお。\nかきくけこさしすせそた\n", kHang,
       "あいうえお。\nかきくけこ\nさしすせそ\nた\n"},
      {"no hang, the rest short", "あいうえお。」か\nき\n", kHang, "あいうえ\nお。」か\nき\n"},
      // The TAB is expanded from the first column of the rest, as in the
      // line that was cut, however far it stands from the mark.
      {"a TAB in the rest", "abcdefghij｡x\ty\n", {10, WrapSettings::kLoose, true, "", 4},
       "abcdefghij｡\nx y\n"},
      {"a TAB further on in the rest", "abcdefghij｡xyz\tw\n",
       {10, WrapSettings::kLoose, true, "", 4}, "abcdefghij｡\nxyz   w\n"},
      {"spaces after the mark, under s", "abcdefghij｡  xyz\n",
       {10, WrapSettings::kLoose, true, "s"}, "abcdefghij｡\nxyz\n"},
      {"spaces, then the line end, under s", "あいうえお。  \nかき\n",
       {10, WrapSettings::kLoose, true, "s"}, "あいうえお。\nかき\n"},
      {"a strict mark after the hanging one", "あいうえお。‐か\n",
       {10, WrapSettings::kStrict, true}, "あいうえ\nお。‐か\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WrapSettings u = settingsOf(c.layout);
    u.utf8Text = 1;
    const std::string utf8 = "-\n" + (c.input + tail);
    const std::string expected = "-\n" + (c.expected + tail);
    const std::optional<std::string> shiftJis = utf8ToCp932(utf8);
    ASSERT_TRUE(shiftJis.has_value());
    const WrapSettings s = settingsOf(c.layout);
    for (std::size_t readSize = 1; readSize <= utf8.size(); ++readSize) {
      SCOPED_TRACE(readSize);
      EXPECT_EQ(expected, wrapInMemory(utf8, u, readSize)) << "UTF-8";
      if (readSize <= shiftJis->size()) {
        EXPECT_EQ(expected, cp932ToUtf8(wrapInMemory(*shiftJis, s, readSize)).value_or("?"))
            << "Shift-JIS";
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::testing
