// The generated table of UTF-8 characters: the code page 932 forms (with the
// code points other converters give), columns by East Asian Width, the
// classes taken from the Shift-JIS code, and which characters may join a
// cluster.
#include "wrap/utf8_classes.h"

#include <cstdint>

#include <gtest/gtest.h>

#include "wrap/char_classes.h"

namespace kestrune::utf8class {
namespace {

// Expected values are written out by hand and checked first against the full entry of each code
// point, then, where it applies, against the smaller layout table. The generator derives both
// tables from the same entries, so a disagreement between them points at the packing of the layout
// byte.
TEST(Utf8ClassesTest, EntriesOfCharactersThatDecideLayouts) {
  struct Case {
    const char* name;
    std::uint32_t cp;
    // A one-byte form is the byte itself, 0xB1 for ｱ; a two-byte form is lead * 256 + trail,
    // 0x8141 for 、.
    int code;  // code page 932 code, -1 for none
    // Columns without and with n. ○ is 2 and 1: its two-byte form makes it wide, but being
    // ambiguous it loses that under n. − has a two-byte form too but is not ambiguous, so it stays
    // at 2.
    int columns, columnsWithN;
    // The class in the low bits together with the place of the stricter levels above them; a
    // character without a form can have only a place.
    std::uint8_t breakClass;
    bool joins;
  };
  using namespace breakclass;
  const Case kCases[] = {
      {"A", 'A', 'A', 1, 1, kHalfWidthAlnum, false},
      {"、", 0x3001, 0x8141, 2, 2, kStartForbidden | placeBits(kHanging), false},
      {"「", 0x300C, 0x8175, 2, 2, kEndForbidden, false},
      {"ｱ", 0xFF71, 0xB1, 1, 1, 0, false},
      // Half-width sound marks extend a cluster, but have forms.
      {"ﾞ", 0xFF9E, 0xDE, 1, 1, kStartForbidden, true},
      {"１", 0xFF11, 0x8250, 2, 2, kFullWidthWord | kFullWidthDigit, false},
      {"　", 0x3000, 0x8140, 2, 2, 0, false},
      {"○, ambiguous with a form", 0x25CB, 0x819B, 2, 1, 0, false},
      {"～ as glibc maps it", 0xFF5E, 0x8160, 2, 2, placeBits(kStartForbiddenWhenStrict), false},
      {"〜 as other converters give it", 0x301C, 0x8160, 2, 2, placeBits(kStartForbiddenWhenStrict), false},
      {"− as other converters give it", 0x2212, 0x817C, 2, 2, 0, false},
      {"¬ as other converters give it", 0x00AC, 0x81CA, 2, 2, 0, false},
      {"é, ambiguous without a form", 0x00E9, -1, 2, 1, 0, false},
      {"U+0301, combining", 0x0301, -1, 2, 1, 0, true},
      {"U+3099, combining dakuten", 0x3099, -1, 2, 2, 0, true},
      {"😀", 0x1F600, -1, 2, 2, 0, false},
      {"☺, narrow text", 0x263A, -1, 1, 1, 0, false},
      {"𠮟", 0x20B9F, -1, 2, 2, 0, false},
      {"가", 0xAC00, -1, 2, 2, 0, true},
      {"ZWJ", 0x200D, -1, 1, 1, 0, true},
      {"regional indicator", 0x1F1EF, -1, 1, 1, 0, true},
      // The places of the stricter levels, with a form and without.
      {"っ", 0x3063, 0x82C1, 2, 2, placeBits(kStartForbiddenFromNormal), false},
      {"ゕ, small kana without a form", 0x3095, -1, 2, 2, placeBits(kStartForbiddenFromNormal), false},
      {"ㇰ", 0x31F0, -1, 2, 2, placeBits(kStartForbiddenFromNormal), false},
      {"ㇿ", 0x31FF, -1, 2, 2, placeBits(kStartForbiddenFromNormal), false},
      {"〻", 0x303B, -1, 2, 2, placeBits(kStartForbiddenFromNormal), false},
      {"ｯ", 0xFF6F, 0xAF, 1, 1, placeBits(kStartForbiddenFromNormal), false},
      {"%", '%', '%', 1, 1, placeBits(kStartForbiddenFromNormal), false},
      {"￥", 0xFFE5, 0x818F, 2, 2, placeBits(kEndForbiddenFromNormal), false},
      {"゠", 0x30A0, -1, 2, 2, placeBits(kStartForbiddenWhenStrict), false},
      {"–", 0x2013, -1, 2, 1, placeBits(kStartForbiddenWhenStrict), false},
      {"―", 0x2015, 0x815C, 2, 1, placeBits(kInseparableDash), false},
      {"— acts as ―", 0x2014, 0x815C, 2, 1, placeBits(kInseparableDash), false},
      {"…", 0x2026, 0x8163, 2, 1, placeBits(kInseparableEllipsis), false},
      {"‥", 0x2025, 0x8164, 2, 1, placeBits(kInseparableTwoDots), false},
      {"。", 0x3002, 0x8142, 2, 2, kStartForbidden | placeBits(kHanging), false},
      {"｡", 0xFF61, 0xA1, 1, 1, kStartForbidden | placeBits(kHanging), false},
  };
  for (const Case& c : kCases) {
    // Names the failing character, since all cases share the expectations below.
    SCOPED_TRACE(c.name);
    const std::uint32_t e = entryOf(c.cp);
    EXPECT_EQ(c.code >= 0, (e & kHasShiftJis) != 0);
    if (c.code >= 0) {
      EXPECT_EQ(c.code, shiftJisCodeOf(e));
    }
    // The shift selects one of two neighbouring width bits: the first holds without n, the next
    // one with it.
    EXPECT_EQ(c.columns, columnsOf(e, kWideShift));
    EXPECT_EQ(c.columnsWithN, columnsOf(e, kWideShift + 1));
    EXPECT_EQ(c.breakClass, breakClassOf(e));
    EXPECT_EQ(c.joins, (e & kJoins) != 0);
    // Below U+0800 the generator marks every code point as joining, so A would fail here, and the
    // layout table ends at U+FFFF, so 😀 would index past it.
    if (c.cp >= 0x800 && c.cp < 0x10000) {
      // The scan's table says the same.
      EXPECT_EQ(c.joins, (kBmpLayout[0][c.cp] & kLayoutJoins) != 0);
      EXPECT_EQ(c.columns, 1 + (kBmpLayout[0][c.cp] >> 1 & 1));
      EXPECT_EQ(c.columnsWithN, 1 + (kBmpLayout[1][c.cp] >> 1 & 1));
      // 0x7F clears the top bit, the placed flag, which would otherwise be shifted down into the
      // class. Class and place do not depend on n, so either table serves.
      EXPECT_EQ(c.breakClass & kBreakClassMask, (kBmpLayout[1][c.cp] & 0x7F) >> kLayoutClassShift);
      // The layout byte tells only that a place exists; which one must come from the entry.
      EXPECT_EQ(breakclass::placeOf(c.breakClass) != 0, (kBmpLayout[0][c.cp] & kLayoutPlaced) != 0);
    }
  }
}

}  // namespace
}  // namespace kestrune::utf8class
