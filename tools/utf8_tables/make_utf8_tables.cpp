// Writes the per-character table of UTF-8 text (wrap/utf8_classes.h) as a
// C++ source: for every code point its columns, its break class, whether it
// may join a grapheme cluster with a neighbour, and its code page 932 code.
// Run at build time, so the program asks no library about a character while
// it wraps, and the table cannot drift from the libraries it was made with:
//   ICU         East Asian Width, the Emoji and Extended_Pictographic
//               properties
//   utf8proc    the grapheme cluster break classes, the same data the
//               wrapper's cluster boundaries come from at run time
//   iconv       the code page 932 form (glibc's CP932)
#include <iconv.h>
#include <unicode/uchar.h>
#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wrap/char_classes.h"
#include "wrap/utf8_classes.h"

namespace {

using namespace kestrune;
using namespace kestrune::utf8class;

// Converters other than glibc's give these code points for the same code
// page 932 bytes; text converted by them keeps its Shift-JIS layout.
struct Extra {
  std::uint32_t codePoint;
  std::uint16_t code;
};
constexpr Extra kExtraForms[] = {
    {0x301C, 0x8160},  // WAVE DASH
    {0x2016, 0x8161},  // DOUBLE VERTICAL LINE
    {0x2212, 0x817C},  // MINUS SIGN
    {0x00A2, 0x8191},  // CENT SIGN
    {0x00A3, 0x8192},  // POUND SIGN
    {0x00AC, 0x81CA},  // NOT SIGN
};

// The code page 932 code of `cp` (lead * 256 + trail, or the byte), or -1.
int shiftJisCode(iconv_t cd, std::uint32_t cp) {
  unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                         static_cast<unsigned char>(cp >> 16), 0};
  unsigned char out[8];
  char* inPtr = reinterpret_cast<char*>(in);
  char* outPtr = reinterpret_cast<char*>(out);
  std::size_t inLeft = 4;
  std::size_t outLeft = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  const std::size_t made = sizeof out - outLeft;
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) {
    for (const Extra& e : kExtraForms) {
      if (e.codePoint == cp) return e.code;
    }
    return -1;
  }
  if (made == 1) return out[0];
  if (made == 2) return out[0] * 256 + out[1];
  return -1;
}

// Characters without a code page 932 form that belong to a place of the
// stricter levels, by code point. Small kana are those of ICU's line-break
// class CJ without such a form in the Basic Multilingual Plane.
breakclass::LevelPlace placeWithoutShiftJis(std::uint32_t cp) {
  using namespace breakclass;
  if (cp < 0x10000 && u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_LINE_BREAK) ==
                          U_LB_CONDITIONAL_JAPANESE_STARTER) {
    return kStartForbiddenFromNormal;  // ゕゖ, ㇰ-ㇿ
  }
  switch (cp) {
    case 0x303B:  // 〻
      return kStartForbiddenFromNormal;
    case 0x30A0:  // ゠
    case 0x2013:  // –
      return kStartForbiddenWhenStrict;
    default:
      return kNoPlace;
  }
}

// Forms that act as another: ― for U+2014 and U+2015 and 〜 for U+301C and
// U+FF5E, whatever form the converter gives them.
int placeOfForm(std::uint32_t cp) {
  using namespace breakclass;
  switch (cp) {
    case 0x2014:
    case 0x2015:
      return kInseparableDash;
    case 0x301C:
    case 0xFF5E:
      return kStartForbiddenWhenStrict;
    default:
      return -1;
  }
}

bool joinsClusters(std::uint32_t cp) {
  switch (utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass) {
    case UTF8PROC_BOUNDCLASS_OTHER:
    case UTF8PROC_BOUNDCLASS_CONTROL:
    case UTF8PROC_BOUNDCLASS_CR:
    case UTF8PROC_BOUNDCLASS_LF:
    case UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC:
      return false;
    default:
      return true;
  }
}

std::uint32_t entryOf(iconv_t cd, std::uint32_t cp) {
  std::uint32_t entry = 0;
  const int code = (cp >= 0xD800 && cp <= 0xDFFF) ? -1 : shiftJisCode(cd, cp);
  const auto width = static_cast<UEastAsianWidth>(
      u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_EAST_ASIAN_WIDTH));
  const bool ambiguous = width == U_EA_AMBIGUOUS;
  // The Shift-JIS class holds the place in bits 5-7; the entry keeps it in
  // bits of its own.
  std::uint8_t shiftJisClass = 0;
  if (code >= 0) {
    entry |= kHasShiftJis | static_cast<std::uint32_t>(code) << kCodeShift;
    if (code > 0xFF) {
      shiftJisClass = wideBreakClass(static_cast<unsigned char>(code >> 8),
                                     static_cast<unsigned char>(code & 0xFF));
      entry |= kWide;
      if (!ambiguous) entry |= kWideWhenNarrowAmbiguous;
    } else {
      shiftJisClass = narrowBreakClass(static_cast<unsigned char>(code));
    }
  } else {
    if (width == U_EA_WIDE || width == U_EA_FULLWIDTH) {
      entry |= kWide | kWideWhenNarrowAmbiguous;
    } else if (ambiguous) {
      entry |= kWide;
    }
  }
  entry |= shiftJisClass & kBreakClassMask;
  std::uint32_t place = code >= 0 ? breakclass::placeOf(shiftJisClass) : placeWithoutShiftJis(cp);
  if (const int form = placeOfForm(cp); form >= 0) place = static_cast<std::uint32_t>(form);
  entry |= place << kPlaceShift;
  if (joinsClusters(cp)) entry |= kJoins;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EMOJI)) entry |= kEmoji;
  if (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EXTENDED_PICTOGRAPHIC)) {
    entry |= kPictographic;
  }
  return entry;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  iconv_t cd = iconv_open("CP932", "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open CP932");
    return 1;
  }
  std::vector<std::vector<std::uint32_t>> blocks;
  std::map<std::vector<std::uint32_t>, int> blockIndex;
  std::vector<int> stage1;
  for (std::uint32_t first = 0; first < 0x110000; first += 256) {
    std::vector<std::uint32_t> block(256);
    for (std::uint32_t i = 0; i < 256; ++i) block[i] = entryOf(cd, first + i);
    auto [it, added] = blockIndex.emplace(block, static_cast<int>(blocks.size()));
    if (added) blocks.push_back(block);
    stage1.push_back(it->second);
  }
  iconv_close(cd);

  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "// Generated by tools/utf8_tables/make_utf8_tables.cpp (Unicode %s by "
               "utf8proc, ICU %s). Do not edit.\n"
               "#include \"wrap/utf8_classes.h\"\n\n"
               "namespace kestrune::utf8class {\n\n"
               "const std::uint16_t kBlockOf[%zu] = {\n",
               utf8proc_unicode_version(), U_ICU_VERSION, stage1.size());
  for (std::size_t i = 0; i < stage1.size(); ++i) {
    std::fprintf(out, "%d,%s", stage1[i], i % 16 == 15 ? "\n" : "");
  }
  std::fprintf(out, "};\n\nconst std::uint32_t kEntries[%zu][256] = {\n", blocks.size());
  for (const auto& block : blocks) {
    std::fprintf(out, "{");
    for (std::size_t i = 0; i < 256; ++i) {
      std::fprintf(out, "0x%X,%s", block[i], i % 8 == 7 ? "\n" : "");
    }
    std::fprintf(out, "},\n");
  }
  // A table for each setting of n.
  std::fprintf(out, "};\n\nconst std::uint8_t kBmpLayout[2][0x10000] = {\n");
  for (int narrow = 0; narrow < 2; ++narrow) {
    std::fprintf(out, "{");
    for (std::uint32_t cp = 0; cp < 0x10000; ++cp) {
      const std::uint32_t e = blocks[stage1[cp >> 8]][cp & 0xFF];
      // No valid three-byte sequence gives a code point below U+0800 or a
      // surrogate: marked as joining, they send such bytes to the careful
      // path, and the scan needs no range check.
      const bool noThreeByteForm = cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF);
      const bool wide = (e & (narrow != 0 ? kWideWhenNarrowAmbiguous : kWide)) != 0;
      const unsigned layout = ((e & kJoins) != 0 || noThreeByteForm ? kLayoutJoins : 0) |
                              (wide ? kLayoutWide : 0) |
                              (e & kBreakClassMask) << kLayoutClassShift |
                              ((e & kPlaceMask) != 0 ? kLayoutPlaced : 0);
      std::fprintf(out, "%u,%s", layout, cp % 32 == 31 ? "\n" : "");
    }
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\n\n}  // namespace kestrune::utf8class\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
