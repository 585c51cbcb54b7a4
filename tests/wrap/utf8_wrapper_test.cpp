// What only UTF-8 text has: characters without a Shift-JIS form, grapheme
// clusters, the n option, r on such characters, bytes that are no UTF-8, the byte-order mark and
// the line ends of the UTF-8 text mode. Each case is read in one block and a
// byte per read, so both the in-block path and the buffer must give it.
#include <string>

#include <gtest/gtest.h>

#include "support/utf8_agreement.h"
#include "wrap/wrap_settings.h"

namespace kestrune::testing {
namespace {

struct Case {
  const char* name;
  std::string input;
  int width;
  const char* options;  // letters: e, s, n
  std::string expected;
};

WrapSettings settingsOf(const Case& c) {
  WrapSettings s;
  s.utf8Text = 1;
  s.lineWidth = static_cast<std::int16_t>(c.width);
  for (const char* o = c.options; *o != '\0'; ++o) {
    if (*o == 'e') s.keepHalfWidthWords = 1;
    if (*o == 's') s.dropHalfWidthSpace = 1;
    if (*o == 'n') s.narrowAmbiguous = 1;
    if (*o == 'r') s.keepNotation = 1;
  }
  return s;
}

template <std::size_t N>
void expectLayouts(const Case (&cases)[N]) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.expected, wrapInMemory(c.input, settingsOf(c)));
    EXPECT_EQ(c.expected, wrapInMemory(c.input, settingsOf(c), 1));
  }
}

TEST(Utf8WrapperTest, CharactersWithoutShiftJisFormsAndClusters) {
  const Case kCases[] = {
      // ☺ is narrow text by default; with U+FE0F it is shown as an emoji.
      {"emoji without VS16", "☺☺☺☺☺", 4, "", "☺☺☺☺\n☺\n"},
      {"emoji with VS16", "☺️☺️☺️", 4, "", "☺️☺️\n☺️\n"},
      {"wide emoji", "😀😀😀", 4, "", "😀😀\n😀\n"},
      {"emoji with a skin tone", "👍🏽👍🏽👍🏽", 4, "", "👍🏽👍🏽\n👍🏽\n"},
      {"family ZWJ sequence", "👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧", 4, "", "👨‍👩‍👧👨‍👩‍👧\n👨‍👩‍👧\n"},
      {"flags", "🇯🇵🇫🇷🇩🇪", 4, "", "🇯🇵🇫🇷\n🇩🇪\n"},
      // The cluster has the columns of か; 。 may not begin a line.
      {"combining dakuten", "か゚が。", 4, "", "か゚\nが。\n"},
      {"Hangul syllables", "한국어", 4, "", "한국\n어\n"},
      {"Hangul jamo", "가가가", 4, "", "가가\n가\n"},
      {"CJK Extension B", "𠮟𠮟𠮟", 4, "", "𠮟𠮟\n𠮟\n"},
      // é alone is ambiguous: two columns, no class. e with U+0301 is e:
      // one column, a letter that the word rule keeps with its word.
      {"é as one code point", "xx café", 6, "e", "xx caf\né\n"},
      {"é as two code points", "xx cafe\u0301", 6, "e", "xx \ncafe\u0301\n"},
      {"é as one code point, ! after it", "xx café!", 8, "", "xx caf\né!\n"},
      {"é as one code point with n", "xx café!", 8, "n", "xx café!\n"},
      {"ambiguous with a Shift-JIS form", "○○○○", 4, "", "○○\n○○\n"},
      {"ambiguous with a Shift-JIS form with n", "○○○○○", 4, "n", "○○○○\n○\n"},
      // Half-width katakana with their sound marks: all have Shift-JIS
      // forms, so they break as Shift-JIS does, ﾞ never first.
      {"a cluster of Shift-JIS characters", "ｱｶﾞ", 2, "", "ｱ\nｶﾞ\n"},
      {"a space that carries a mark is kept", "abcd \u0301x", 4, "s", "abcd\n \u0301x\n"},
      {"a plain space is dropped", "abcd x", 4, "s", "abcd\nx\n"},
      // Under r a kanji beyond code page 932 is a ruby's base too.
      {"a ruby without r", "あいう𠮟《しか》", 10, "", "あいう𠮟\n《しか》\n"},
      {"a ruby on 𠮟 kept whole", "あいう𠮟《しか》", 10, "r", "あいう\n𠮟《しか》\n"},
      {"a ruby on an emoji has no base", "あいう😀《しか》", 10, "r", "あいう😀\n《しか》\n"},
  };
  expectLayouts(kCases);
}

TEST(Utf8WrapperTest, BytesThatAreNoUtf8AreOneColumnEachAndKept) {
  const Case kCases[] = {
      {"bytes that begin nothing", "\xff\xfe\xfd\xfc\xfb", 4, "", "\xff\xfe\xfd\xfc\n\xfb\n"},
      {"a sequence cut off by the end", "あ\xe3\x81", 3, "", "あ\xe3\n\x81\n"},
      {"a sequence cut off by a letter", "\xe3\x81" "abc", 4, "", "\xe3\x81" "ab\nc\n"},
      {"an overlong form", "\xc0\xaf\xe0\x80\xaf", 4, "", "\xc0\xaf\xe0\x80\n\xaf\n"},
      {"a surrogate", "\xed\xa0\x80z", 3, "", "\xed\xa0\x80\nz\n"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", 2, "", "\xf4\x90\n\x80\x80\n"},
      // A mark after such a byte begins a cluster of its own, with the two
      // columns of an ambiguous mark.
      {"a mark after an invalid byte", "\xff\u0301\u0301", 2, "", "\xff\n\u0301\u0301\n"},
  };
  expectLayouts(kCases);
}

TEST(Utf8WrapperTest, ByteOrderMarkAndLineEnds) {
  const Case kCases[] = {
      {"a byte-order mark takes no column", "\xef\xbb\xbfあいう", 4, "",
       "\xef\xbb\xbfあい\nう\n"},
      {"a byte-order mark alone", "\xef\xbb\xbf", 4, "", "\xef\xbb\xbf"},
      {"one later is a character", "a\xef\xbb\xbf" "b", 2, "", "a\xef\xbb\xbf\nb\n"},
      {"CR LF is one line end", "あい\r\nう\r\n\r\n", 10, "", "あい\nう\n\n"},
      {"a CR alone ends a line", "あ\rい", 10, "", "あ\nい\n"},
      {"0x1A is a character", "a\x1a" "b", 10, "", "a\x1a" "b\n"},
  };
  expectLayouts(kCases);
}

}  // namespace
}  // namespace kestrune::testing
