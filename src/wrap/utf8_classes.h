// What the line wrapper knows about a Unicode character in UTF-8 text: one
// 32-bit entry per code point, looked up in two steps (the block of 256 code
// points, then the entry), made at build time from ICU, utf8proc and
// glibc's code page 932 converter (tools/utf8_tables). A character with a
// code page 932 form carries that code, its columns (its Shift-JIS bytes)
// and its break class, so it wraps as it does in Shift-JIS text.
#ifndef KESTRUNE_WRAP_UTF8_CLASSES_H_
#define KESTRUNE_WRAP_UTF8_CLASSES_H_

#include <cstdint>

namespace kestrune::utf8class {

// Bits 0-4 of an entry: the break class (wrap/char_classes.h breakclass::).
constexpr std::uint32_t kBreakClassMask = 0x1F;
// Two columns, unless n is set and the character is ambiguous: then the
// next bit decides.
constexpr std::uint32_t kWide = 1u << 5;
constexpr std::uint32_t kWideWhenNarrowAmbiguous = 1u << 6;
constexpr int kWideShift = 5;
// May form a grapheme cluster with a neighbour (extending marks, ZWJ,
// spacing marks, prepended marks, Hangul jamo and syllables, regional
// indicators). Between two characters without it a cluster always ends, so
// the boundary needs no further look.
constexpr std::uint32_t kJoins = 1u << 7;
constexpr std::uint32_t kHasShiftJis = 1u << 8;
// The Emoji property: with U+FE0F after it, it is shown as an emoji.
constexpr std::uint32_t kEmoji = 1u << 9;
constexpr std::uint32_t kPictographic = 1u << 10;
// Bits 11-13: the place in the stricter levels and in hanging
// (breakclass::LevelPlace), kept apart from bits 0-4 since bits 5-10 are
// taken.
constexpr int kPlaceShift = 11;
constexpr std::uint32_t kPlaceMask = 7u << kPlaceShift;
// Bits 16-31: the code page 932 code (lead * 256 + trail, or the byte).
constexpr int kCodeShift = 16;

// The whole break class of an entry, with its place in bits 5-7 as the
// break rules read it.
inline std::uint8_t breakClassOf(std::uint32_t entry) {
  return static_cast<std::uint8_t>((entry & kBreakClassMask) |
                                   (entry & kPlaceMask) >> (kPlaceShift - 5));
}

// What the scan of a line and the break search need of a character of the
// Basic Multilingual Plane, a byte each, in a table for each setting of n:
// one load, with no shift or mask to pick the setting. kLayoutJoins is also
// set below U+0800 and on the surrogates, which no valid three-byte
// sequence encodes.
constexpr unsigned kLayoutJoins = 1;
constexpr unsigned kLayoutWide = 2;
// Bits 2-6: the break class without the place, the same in both tables.
constexpr int kLayoutClassShift = 2;
// The character has a place (kPlaceMask): its whole class is in its entry.
constexpr unsigned kLayoutPlaced = 0x80;
extern const std::uint8_t kBmpLayout[2][0x10000];

extern const std::uint16_t kBlockOf[0x1100];
extern const std::uint32_t kEntries[][256];

// `cp` must be at most 0x10FFFF.
inline std::uint32_t entryOf(std::uint32_t cp) {
  return kEntries[kBlockOf[cp >> 8]][cp & 0xFF];
}

inline int columnsOf(std::uint32_t entry, int wideShift) {
  return 1 + static_cast<int>((entry >> wideShift) & 1);
}

inline std::uint16_t shiftJisCodeOf(std::uint32_t entry) {
  return static_cast<std::uint16_t>(entry >> kCodeShift);
}

}  // namespace kestrune::utf8class

#endif  // KESTRUNE_WRAP_UTF8_CLASSES_H_
