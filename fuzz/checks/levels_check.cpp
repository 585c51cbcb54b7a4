#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "checks/fuzz_checks.h"
#include "support/utf8_agreement.h"
#include "wrap/char_classes.h"
#include "wrap/wrap_settings.h"

namespace kestrune::fuzz {
namespace {

constexpr std::size_t kHeaderBytes = 3;

// The pieces each byte of the text picks from: the members of every set of
// every level and the hanging marks most of all, so that they meet at the
// break often, and the rest of what a line holds.
std::string pieceFor(unsigned char pick) {
  static const char* const kWideSets[] = {
      lineStartForbiddenWide, lineEndForbiddenWide,    normalStartForbiddenWide,
      normalEndForbiddenWide, strictStartForbiddenWide, inseparableWide,
      hangingWide};
  static const char* const kNarrowSets[] = {lineStartForbiddenNarrow, lineEndForbiddenNarrow,
                                            normalStartForbiddenNarrow,
                                            normalEndForbiddenNarrow, hangingNarrow};
  static const char* const kOthers[] = {"\x82\xa0", "\x8a\xbf", "a", "1", " ", "\x81\x40",
                                        "\t", "\n", "\x82\x50", "\xb1"};
  // Built once: the check asks for a piece for every byte of the text.
  static const std::vector<std::string> kPieces = [] {
    std::vector<std::string> pieces;
    for (const char* set : kWideSets) {
      for (; *set != '\0'; set += 2) pieces.emplace_back(set, 2);
    }
    for (const char* set : kNarrowSets) {
      for (; *set != '\0'; ++set) pieces.emplace_back(set, 1);
    }
    for (const char* other : kOthers) pieces.emplace_back(other);
    return pieces;
  }();
  return kPieces[pick % kPieces.size()];
}

}  // namespace

std::string checkLevels(std::string_view data) {
  if (data.size() < kHeaderBytes) return "";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  WrapSettings s;
  s.lineWidth = static_cast<std::int16_t>(2 + byte(0) % 40);
  s.tabWidth = static_cast<std::int16_t>(2 + byte(0) / 40 % 7);
  const unsigned flags = byte(1);
  s.lineBreak = static_cast<WrapSettings::LineBreak>((flags & 3) == 3 ? 2 : flags & 3);
  s.hangPunctuation = (flags & 4) != 0;
  s.keepHalfWidthWords = (flags & 8) != 0;
  s.dropHalfWidthSpace = (flags & 16) != 0;
  s.keepFullWidthWords = s.keepFullWidthDigits = (flags & 32) != 0;
  s.dropFullWidthSpace = (flags & 64) != 0;
  s.keepNotation = (flags & 128) != 0;
  std::string text;
  for (std::size_t i = kHeaderBytes; i < data.size(); ++i) text += pieceFor(byte(i));
  // Both encodings, read whole and a byte per read, with byte 2 choosing
  // a third read size for the Shift-JIS text.
  if (std::string failure = testing::checkUtf8Agreement(text, s, true); !failure.empty()) {
    return failure;
  }
  const std::size_t readSize = byte(2) == 0 ? 1 : byte(2);
  if (testing::wrapInMemory(text, s, readSize) != testing::wrapInMemory(text, s)) {
    return "the Shift-JIS output depends on the size of the reads";
  }
  return "";
}

}  // namespace kestrune::fuzz
