// What the line wrapper knows about Shift-JIS (code page 932) characters:
// which bytes begin a two-byte character, which characters are letters and
// digits for the word rules, and the characters that may not begin or end a
// line. Constant data and pure tests only; nothing depends on locale or state.
//
// A character code is lead * 256 + trail for a two-byte character and the byte
// value for a one-byte one. Every byte is compared as an unsigned value.
#ifndef KESTRUNE_WRAP_CHAR_CLASSES_H_
#define KESTRUNE_WRAP_CHAR_CLASSES_H_

#include <cstdint>

namespace kestrune {

// The bytes that are the same in every encoding the wrapper reads, and
// never part of a longer character in any of them.
constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;

constexpr bool isLineEnd(unsigned char byte) { return byte == kLf || byte == kCr; }

// 0x81..0x9F and 0xE0..0xFC. The byte after a lead byte is its trail byte
// whatever its value. Path scanning has a wider rule of its own
// (dospath::isPathLeadByte); the two must stay apart.
constexpr bool isLeadByte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

// ASCII digits and letters only: half-width katakana (0xA6..0xDF) are not
// letters, so the word rule never glues them.
constexpr bool isHalfWidthAlnum(std::uint16_t code) {
  return (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5A) ||
         (code >= 0x61 && code <= 0x7A);
}

// Ａ..Ｚ (0x8260..0x8279) and ａ..ｚ (0x8281..0x829A). False for every
// one-byte code.
constexpr bool isFullWidthLetter(std::uint16_t code) {
  return (code >= 0x8260 && code <= 0x8279) ||
         (code >= 0x8281 && code <= 0x829A);
}

// ０..９ (0x824F..0x8258). False for every one-byte code.
constexpr bool isFullWidthDigit(std::uint16_t code) {
  return code >= 0x824F && code <= 0x8258;
}

// Kanji for the ruby rule, in code page 932: JIS X 0208 levels 1 and 2
// (0x889F..0x9FFC and 0xE040..0xEAFC), the NEC-selected IBM extension rows
// (0xED40..0xEEFC) and the IBM extension kanji (0xFA5C..0xFCFC; the codes
// before 0xFA5C are numerals and signs). Codes in those rows that JIS leaves
// unassigned count too: no text holds them as anything but kanji.
constexpr bool isKanji(std::uint16_t code) {
  const unsigned lead = code >> 8;
  if (lead == 0x88) return (code & 0xFF) >= 0x9F;
  if (lead == 0xFA) return (code & 0xFF) >= 0x5C;
  return (lead >= 0x89 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA) ||
         lead == 0xED || lead == 0xEE || lead == 0xFB || lead == 0xFC;
}

// The line-break sets, as NUL-terminated byte strings. A wide set holds
// two-byte characters (lead, trail); a narrow set one-byte characters. Only
// membership matters, not the order.

// Two-byte characters that may not begin a line.
inline constexpr char lineStartForbiddenWide[] =
    "\x81\x41"   // 、
    "\x81\x42"   // 。
    "\x81\x43"   // ，
    "\x81\x44"   // ．
    "\x81\x48"   // ？
    "\x81\x49"   // ！
    "\x81\x6A"   // ）
    "\x81\x6C"   // 〕
    "\x81\x6E"   // ］
    "\x81\x70"   // ｝
    "\x81\x74"   // 》
    "\x81\x76"   // 」
    "\x81\x78"   // 』
    "\x81\x7A"   // 】
    "\x81\x66"   // ’
    "\x81\x68"   // ”
    "\x81\x45"   // ・
    "\x87\x81"   // 〟
    "\x81\x72";  // 〉

// One-byte characters that may not begin a line. The hyphen-minus is one:
// no break is made directly before it.
inline constexpr char lineStartForbiddenNarrow[] =
    "\xA4"   // ､
    "\xA1"   // ｡
    "\x2C"   // ,
    "\x2E"   // .
    "\x3F"   // ?
    "\x21"   // !
    "\x29"   // )
    "\x5D"   // ]
    "\x7D"   // }
    "\xA3"   // ｣
    "\xDE"   // ﾞ
    "\xDF"   // ﾟ
    "\xA5"   // ･
    "\x2D";  // -

// Two-byte characters that may not end a line.
inline constexpr char lineEndForbiddenWide[] =
    "\x81\x69"   // （
    "\x81\x6B"   // 〔
    "\x81\x6D"   // ［
    "\x81\x6F"   // ｛
    "\x81\x73"   // 《
    "\x81\x75"   // 「
    "\x81\x77"   // 『
    "\x81\x79"   // 【
    "\x81\x65"   // ‘
    "\x81\x67"   // “
    "\x87\x80"   // 〝
    "\x81\x71";  // 〈

// One-byte characters that may not end a line.
inline constexpr char lineEndForbiddenNarrow[] =
    "\x28"   // (
    "\x5B"   // [
    "\x7B"   // {
    "\xA2";  // ｢

// The sets of the stricter line-breaking levels (WrapSettings::lineBreak),
// added to the ones above. The looser level leaves them out because the
// break rules it follows let them through.

// May not begin a line from the normal level on: small kana, the prolonged
// sound marks, the iteration marks, colons and semicolons, and postfixes.
inline constexpr char normalStartForbiddenWide[] =
    "\x82\x9F\x82\xA1\x82\xA3\x82\xA5\x82\xA7"  // ぁぃぅぇぉ
    "\x82\xC1\x82\xE1\x82\xE3\x82\xE5\x82\xEC"  // っゃゅょゎ
    "\x83\x40\x83\x42\x83\x44\x83\x46\x83\x48"  // ァィゥェォ
    "\x83\x62\x83\x83\x83\x85\x83\x87\x83\x8E"  // ッャュョヮ
    "\x83\x95\x83\x96"                        // ヵヶ
    "\x81\x5B"                                  // ー
    "\x81\x52\x81\x53\x81\x54\x81\x55\x81\x58"  // ヽヾゝゞ々
    "\x81\x46\x81\x47"                        // ：；
    "\x81\x93\x81\xF1\x81\x8B\x81\x8C\x81\x8D"  // ％‰°′″
    "\x81\x8E\x81\x91";                       // ℃￠
inline constexpr char normalStartForbiddenNarrow[] =
    "\xA7\xA8\xA9\xAA\xAB\xAC\xAD\xAE\xAF"  // ｧｨｩｪｫｬｭｮｯ
    "\xB0"                              // ｰ
    "\x3A\x3B"                          // :;
    "\x25";                             // %

// May not end a line from the normal level on: prefixes.
inline constexpr char normalEndForbiddenWide[] =
    "\x81\x8F\x81\x90\x81\x92";  // ￥＄￡
inline constexpr char normalEndForbiddenNarrow[] = "\x24";  // $

// From the normal level on, no break falls between two of the same one.
inline constexpr char inseparableWide[] =
    "\x81\x5C"   // ―
    "\x81\x63"   // …
    "\x81\x64";  // ‥

// May not begin a line at the strict level: the hyphen and the wave dash.
inline constexpr char strictStartForbiddenWide[] =
    "\x81\x5D"   // ‐
    "\x81\x60";  // 〜

// The marks that may hang past the width (WrapSettings::hangPunctuation).
inline constexpr char hangingWide[] =
    "\x81\x41\x81\x42\x81\x43\x81\x44";  // 、。，．
inline constexpr char hangingNarrow[] = "\xA4\xA1";  // ､｡

// True when the low byte of `code` is one of the bytes of `set` before its
// NUL. A NUL byte is never a member.
constexpr bool isInNarrowSet(const char* set, std::uint16_t code) {
  const unsigned char low = code & 0xFF;
  for (; *set != '\0'; ++set) {
    if (static_cast<unsigned char>(*set) == low) return true;
  }
  return false;
}

// True when `code` is one of the pairs of `set`, taken two bytes at a time
// from the start: a lead byte that only matches some pair's trail is no hit.
constexpr bool isInWideSet(const char* set, std::uint16_t code) {
  const unsigned char high = code >> 8;
  const unsigned char low = code & 0xFF;
  for (; set[0] != '\0'; set += 2) {
    if (static_cast<unsigned char>(set[0]) == high &&
        static_cast<unsigned char>(set[1]) == low) {
      return true;
    }
  }
  return false;
}

// The line wrapper's break search asks one question per character; these
// tables answer it with one lookup, so the sets are walked at compile time
// only. Bits of a character's break class:
namespace breakclass {
constexpr std::uint8_t kStartForbidden = 1;  // in a lineStartForbidden set
constexpr std::uint8_t kEndForbidden = 2;    // in a lineEndForbidden set
constexpr std::uint8_t kHalfWidthAlnum = 4;  // isHalfWidthAlnum, one-byte
// Full-width letters carry kFullWidthWord; full-width digits carry it and
// kFullWidthDigit, so "both are letters or digits" and "both are digits" are
// each one AND of two classes.
constexpr std::uint8_t kFullWidthWord = 8;
constexpr std::uint8_t kFullWidthDigit = 16;
// Bits 5-7 hold a character's place in the stricter levels and in hanging,
// one place per character, as a number: the rules of the looser level never
// look at them, and the others map the number to what it forbids at their
// level (wrap/break_rules.h).
constexpr int kLevelShift = 5;
constexpr std::uint8_t kLevelMask = 7 << kLevelShift;
enum LevelPlace : std::uint8_t {
  kNoPlace = 0,
  kStartForbiddenFromNormal = 1,
  kStartForbiddenWhenStrict = 2,
  kEndForbiddenFromNormal = 3,
  // Three inseparables: a break is forbidden between two with the same place.
  kInseparableDash = 4,
  kInseparableEllipsis = 5,
  kInseparableTwoDots = 6,
  kHanging = 7,
};
constexpr std::uint8_t placeBits(LevelPlace place) {
  return static_cast<std::uint8_t>(place << kLevelShift);
}
constexpr LevelPlace placeOf(std::uint8_t breakClass) {
  return static_cast<LevelPlace>(breakClass >> kLevelShift);
}
}  // namespace breakclass

// The tables behind narrowBreakClass and wideBreakClass. Two-byte classes
// sit in rows picked by the lead byte; row 0 is all zero and serves every
// lead byte that begins no classed character.
struct BreakClassTables {
  static constexpr int kWideRows = 5;
  std::uint8_t narrow[256] = {};
  std::uint8_t wideRow[256] = {};
  std::uint8_t wide[kWideRows][256] = {};
};
extern const BreakClassTables breakClassTables;

// Break class of the one-byte character `byte`, from the narrow sets (of
// `tables`: the sets' own, or a level's made from them).
inline std::uint8_t narrowBreakClass(unsigned char byte,
                                     const BreakClassTables& tables = breakClassTables) {
  return tables.narrow[byte];
}

// Break class of the two-byte character lead, trail, from the wide sets.
inline std::uint8_t wideBreakClass(unsigned char lead, unsigned char trail,
                                   const BreakClassTables& tables = breakClassTables) {
  return tables.wide[tables.wideRow[lead]][trail];
}

// Character starts within one line whose first byte begins a character.

// A byte that may follow a lead byte as its trail. A lead byte followed by
// any other byte, or by nothing, is a one-byte character of its own: a line
// end or a TAB after it keeps its meaning, and no byte of malformed input is
// lost or taken for something else.
constexpr bool isTrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// Where characters begin, worked out backwards in a line whose first byte
// begins one. A byte that can be no trail begins a character. Any byte
// outside the lead ranges ends a character (it is a one-byte character or a
// trail byte), so the byte after it begins one; in a run of lead-range bytes
// after such a point, characters begin at every second byte (each lead-range
// byte is also a trail byte). A search back therefore stops at the first byte
// outside the lead ranges.
inline bool beginsCharacter(const unsigned char* line, int at) {
  if (!isTrailByte(line[at])) return true;
  int j = at;
  while (j > 0 && isLeadByte(line[j - 1])) --j;
  return ((at - j) & 1) == 0;
}

// Reads line[at + 1].
inline bool beginsTwoByteCharacter(const unsigned char* line, int at) {
  return isLeadByte(line[at]) && isTrailByte(line[at + 1]) &&
         beginsCharacter(line, at);
}

// The start of the character that ends just before `at`, itself a
// character start. A lead-range byte there is a trail, unless it stands
// alone because the byte at `at` can be no trail. Walking back through a run
// of lead-range bytes costs a step each; a run is searched once, from the
// byte outside the lead ranges that follows it.
inline int previousCharacter(const unsigned char* line, int at) {
  if (isLeadByte(line[at - 1])) {
    return !isTrailByte(line[at]) && beginsCharacter(line, at - 1) ? at - 1 : at - 2;
  }
  return beginsCharacter(line, at - 1) ? at - 1 : at - 2;
}

}  // namespace kestrune

#endif  // KESTRUNE_WRAP_CHAR_CLASSES_H_
