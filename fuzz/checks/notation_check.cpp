#include <algorithm>
#include <cstring>
#include <string>

#include "checks/fuzz_checks.h"
#include "platform/text_stream.h"
#include "support/memory_streams.h"
#include "support/wrap_invariants.h"
#include "wrap/line_wrapper.h"
#include "wrap/notation_ahead.h"
#include "wrap/stream_threads.h"
#include "wrap/wrap_settings.h"

namespace kestrune::fuzz {
namespace {

constexpr std::size_t kHeaderBytes = 3;

enum Flag : unsigned {
  kBinaryInput = 1,
  kWordRules = 2,
  // Pieces that are units wider than the line, and units that fit, among
  // the others: what is broken of the former must leave the latter whole.
  kOverWide = 4,
  kDropSpaces = 8,
};

// What a text is made of: the marks, what may stand around and inside them,
// and the bytes that test the reading of characters (a kanji whose trail is
// 0x81, the letters that are the trails of the marks, a lone lead byte).
const char* const kPieces[] = {
    "\x81\x73",      // 《
    "\x81\x74",      // 》
    "\x81\x62",      // ｜
    "\x81\x6D\x81\x94",  // ［＃
    "\x81\x6D",      // ［
    "\x81\x6E",      // ］
    "\x81\x75",      // 「
    "\x81\x76",      // 」
    "\x81\xA6",      // ※
    "\x81\x6B",      // 〔
    "\x81\x6C",      // 〕
    "\x81\x5E",      // ／
    "\x81\x5F",      // ＼
    "\x81\x8D",      // ″
    "\x8A\xBF",      // 漢
    "\x8E\x9A",      // 字
    "\x8A\x81",      // a kanji with the trail 0x81
    "\x81\x58",      // 々
    "\x81\x59",      // 〆
    "\x83\x96",      // ヶ
    "\x82\xA0",      // あ
    "\x81\x41",      // 、
    "\x81\x42",      // 。
    "\x81\x40",      // 　
    "s", "m", "b", "k", "^", "a", " ", "\xB1",  // ｱ
    "\x81",          // a lead byte, alone unless a trail follows
    "\n", "\r", "\t",
};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

// The units of kOverWide, for the width `width`: each of the first four
// is longer than the width by a few bytes, the rest fit in it.
constexpr std::size_t kSizedPieceCount = 7;
std::string sizedPiece(std::size_t which, int width) {
  const auto times = [](const char* piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
  };
  const int half = width / 2;
  switch (which) {
    case 0:  // ｜漢…《あ》
      return "\x81\x62" + times("\x8A\xBF", half) + "\x81\x73\x82\xA0\x81\x74";
    case 1:  // 漢…《あ…》
      return times("\x8A\xBF", 1 + half / 2) + "\x81\x73" + times("\x82\xA0", half / 2) +
             "\x81\x74";
    case 2:  // ［＃あ…］
      return "\x81\x6D\x81\x94" + times("\x82\xA0", half) + "\x81\x6E";
    case 3:  // 〔a…〕
      return "\x81\x6B" + times("a", width) + "\x81\x6C";
    case 4:  // 字《じ》
      return "\x8E\x9A\x81\x73\x82\xB6\x81\x74";
    case 5:  // ｜あ《あ》
      return "\x81\x62\x82\xA0\x81\x73\x82\xA0\x81\x74";
    default:  // ※［＃あ］
      return "\x81\xA6\x81\x6D\x81\x94\x82\xA0\x81\x6E";
  }
}


std::string wrapped(const std::string& text, bool textMode, std::size_t chunk,
                    const WrapSettings& settings) {
  testing::StringInput input(text, textMode, chunk);
  testing::StringOutput output(false);
  wrapStream(input, output, settings);
  return input.failed() ? output.str() : "(the wrapper returned before the input ended)";
}

}  // namespace

std::string checkNotation(std::string_view data) {
  if (data.size() < kHeaderBytes) return "";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  WrapSettings settings;
  settings.lineWidth = static_cast<std::int16_t>(2 + byte(0) % 48);
  settings.keepNotation = 1;
  const std::size_t chunk = byte(1) == 0 ? data.size() + 1 : byte(1);
  const unsigned flags = byte(2);
  const bool textMode = (flags & kBinaryInput) == 0;
  if ((flags & kWordRules) != 0) {
    settings.keepHalfWidthWords = settings.keepFullWidthWords = 1;
    settings.keepFullWidthDigits = 1;
  }
  if ((flags & kDropSpaces) != 0) settings.dropHalfWidthSpace = settings.dropFullWidthSpace = 1;
  std::string text;
  for (std::size_t i = kHeaderBytes; i < data.size(); ++i) {
    if ((flags & kOverWide) != 0) {
      const std::size_t which = byte(i) % (kPieceCount + kSizedPieceCount);
      text += which < kPieceCount ? std::string(kPieces[which])
                                  : sizedPiece(which - kPieceCount, settings.lineWidth);
    } else {
      text += kPieces[byte(i) % kPieceCount];
    }
  }

  const std::string out = wrapped(text, textMode, chunk, settings);
  const std::string read = textMode ? testing::textModeBytes(text) : text;
  testing::WrapChecks checks;
  checks.lineRules = false;  // a unit may leave a line without a break point
  checks.reference = false;  // the units move the breaks
  if (std::string failure = testing::checkWrappedText(read, out, settings, checks);
      !failure.empty()) {
    return failure;
  }
  if (read.find('\t') == std::string::npos) {
    if (std::string failure = testing::checkNotationKept(read, out, settings);
        !failure.empty()) {
      return failure;
    }
  }
  if (wrapped(text, textMode, 1, settings) != out) {
    return "the output differs when the input comes one byte per read";
  }
  {
    // Marked ahead by two threads that read the text again at offsets, in
    // parts of a few bytes.
    testing::StringInput input(text, textMode, chunk);
    input.readAtOffsets();
    testing::StringOutput output(false);
    wrapping::wrapMarkingAhead(input, output, settings, 2, byte(1) % 8);
    if (output.str() != out) return "the output differs when its lines are marked ahead";
  }
  {
    // Every line longer than a few bytes taken in parts, its units found
    // a part at a time.
    testing::StringInput input(text, textMode, chunk);
    testing::StringOutput output(false);
    wrapping::wrapTakingLongLinesInParts(input, output, settings, 1 + byte(1) % 64);
    if (output.str() != out) return "the output differs when long lines are taken in parts";
  }
  if (!testing::hasNotationUnits(read, settings.lineWidth)) {
    WrapSettings plain = settings;
    plain.keepNotation = 0;
    if (wrapped(text, textMode, chunk, plain) != out) {
      return "text without notation units comes out otherwise than without r";
    }
  }
  return "";
}

}  // namespace kestrune::fuzz
