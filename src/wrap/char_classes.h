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
}  // namespace breakclass

// The tables behind narrowBreakClass and wideBreakClass. Two-byte classes
// sit in rows picked by the lead byte; row 0 is all zero and serves every
// lead byte that begins no classed character.
struct BreakClassTables {
  static constexpr int kWideRows = 4;
  std::uint8_t narrow[256] = {};
  std::uint8_t wideRow[256] = {};
  std::uint8_t wide[kWideRows][256] = {};
};
extern const BreakClassTables breakClassTables;

// Break class of the one-byte character `byte`, from the narrow sets.
inline std::uint8_t narrowBreakClass(unsigned char byte) {
  return breakClassTables.narrow[byte];
}

// Break class of the two-byte character lead, trail, from the wide sets.
inline std::uint8_t wideBreakClass(unsigned char lead, unsigned char trail) {
  return breakClassTables.wide[breakClassTables.wideRow[lead]][trail];
}

}  // namespace kestrune

#endif  // KESTRUNE_WRAP_CHAR_CLASSES_H_
