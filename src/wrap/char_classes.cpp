/*
 * Builds at compile time the tables that map a character to its break class. Each byte value is
 * tested against the narrow sets, then the wide sets and ranges are marked code by code, a lead
 * byte taking a row when first met. The result is checked for row overflow before being exported.
 */
#include "wrap/char_classes.h"

#include <cstdint>

namespace kestrune {
namespace {

using namespace breakclass;

// Filled from the sets and ranges themselves at compile time, so the tables
// cannot drift from them; the tests also compare every code with the walks.
struct TableBuilder {
  BreakClassTables tables;
  int rowsUsed = 1;  // row 0 stays zero
  bool overflow = false;

  constexpr void markWide(int code, std::uint8_t bits) {
    const int lead = code >> 8;
    // Row 0 also means "no row yet". ぁ (0x829F) is marked first, so lead 0x82 gets row 1.
    if (tables.wideRow[lead] == 0) {
      if (rowsUsed == BreakClassTables::kWideRows) {
        overflow = true;
        return;
      }
      tables.wideRow[lead] = static_cast<std::uint8_t>(rowsUsed++);
    }
    // Earlier bits are kept, so 、 (0x8141) ends as 7 << 5 | 1 = 225. Two places would merge into a
    // wrong one (1 | 2 = 3), so the place sets must not overlap.
    tables.wide[tables.wideRow[lead]][code & 0xFF] |= bits;
  }

  constexpr void markWideSet(const char* set, std::uint8_t bits) {
    for (; set[0] != '\0'; set += 2) {
      markWide(static_cast<unsigned char>(set[0]) * 256 +
                   static_cast<unsigned char>(set[1]),
               bits);
    }
  }

  constexpr void markWideRange(int first, int last, std::uint8_t bits) {
    for (int code = first; code <= last; ++code) markWide(code, bits);
  }
};

constexpr TableBuilder build() {
  TableBuilder b;
  for (int byte = 0; byte < 256; ++byte) {
    const auto code = static_cast<std::uint16_t>(byte);
    std::uint8_t bits = 0;
    if (isInNarrowSet(lineStartForbiddenNarrow, code)) bits |= kStartForbidden;
    if (isInNarrowSet(lineEndForbiddenNarrow, code)) bits |= kEndForbidden;
    if (isHalfWidthAlnum(code)) bits |= kHalfWidthAlnum;
    if (isInNarrowSet(normalStartForbiddenNarrow, code)) {
      bits |= placeBits(kStartForbiddenFromNormal);
    }
    if (isInNarrowSet(normalEndForbiddenNarrow, code)) bits |= placeBits(kEndForbiddenFromNormal);
    if (isInNarrowSet(hangingNarrow, code)) bits |= placeBits(kHanging);
    b.tables.narrow[byte] = bits;
  }
  b.markWideSet(normalStartForbiddenWide, placeBits(kStartForbiddenFromNormal));
  b.markWideSet(strictStartForbiddenWide, placeBits(kStartForbiddenWhenStrict));
  b.markWideSet(normalEndForbiddenWide, placeBits(kEndForbiddenFromNormal));
  // Marked singly, not as a set, because each needs its own place number.
  b.markWide(0x815C, placeBits(kInseparableDash));
  b.markWide(0x8163, placeBits(kInseparableEllipsis));
  b.markWide(0x8164, placeBits(kInseparableTwoDots));
  b.markWideSet(hangingWide, placeBits(kHanging));
  b.markWideSet(lineStartForbiddenWide, kStartForbidden);
  b.markWideSet(lineEndForbiddenWide, kEndForbidden);
  b.markWideRange(0x8260, 0x8279, kFullWidthWord);  // Ａ..Ｚ
  b.markWideRange(0x8281, 0x829A, kFullWidthWord);  // ａ..ｚ
  b.markWideRange(0x824F, 0x8258, kFullWidthWord | kFullWidthDigit);  // ０..９
  return b;
}

constexpr TableBuilder kBuilt = build();
// Leads 0x81, 0x82, 0x83 and 0x87 fill rows 1 to 4; a fifth needs a larger kWideRows.
static_assert(!kBuilt.overflow, "more lead bytes than BreakClassTables rows");

}  // namespace

// The header's extern declaration gives this const external linkage.
const BreakClassTables breakClassTables = kBuilt.tables;

}  // namespace kestrune
