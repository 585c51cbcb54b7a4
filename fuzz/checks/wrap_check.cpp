#include <algorithm>
#include <cstring>
#include <string>

#include "checks/fuzz_checks.h"
#include "platform/text_stream.h"
#include "support/memory_streams.h"
#include "support/wrap_invariants.h"
#include "wrap/line_wrapper.h"
#include "wrap/stream_threads.h"
#include "wrap/wrap_settings.h"

namespace kestrune::fuzz {
namespace {

constexpr std::size_t kHeaderBytes = 6;

enum Flag : unsigned {
  kKeepHalfWidthWords = 1,
  kDropHalfWidthSpace = 2,
  kKeepFullWidthWords = 4,
  kKeepFullWidthDigits = 8,
  kDropFullWidthSpace = 16,
  kBinaryInput = 32,
  kNoTabs = 64,
  kReadErrorAtEnd = 128,
};

// Small widths while the top bit of the second byte is clear: that is where
// lines break often and the rules meet each other.
std::int16_t widthFrom(unsigned char low, unsigned char high) {
  if ((high & 0x80) == 0) return static_cast<std::int16_t>(2 + low % 64);
  return static_cast<std::int16_t>(2 + ((high & 0x7F) << 8 | low) % 9998);
}


}  // namespace

std::string checkWrap(std::string_view data) {
  if (data.size() < kHeaderBytes) return "";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  WrapSettings settings;
  settings.lineWidth = widthFrom(byte(0), byte(1));
  settings.tabWidth = widthFrom(byte(2), byte(3));
  const unsigned flags = byte(4);
  settings.keepHalfWidthWords = (flags & kKeepHalfWidthWords) != 0;
  settings.dropHalfWidthSpace = (flags & kDropHalfWidthSpace) != 0;
  settings.keepFullWidthWords = (flags & kKeepFullWidthWords) != 0;
  settings.keepFullWidthDigits = (flags & kKeepFullWidthDigits) != 0;
  settings.dropFullWidthSpace = (flags & kDropFullWidthSpace) != 0;
  const bool textMode = (flags & kBinaryInput) == 0;
  const std::size_t chunk = byte(5) == 0 ? data.size() : byte(5);

  std::string text(data.substr(kHeaderBytes));
  if ((flags & kNoTabs) != 0) text.erase(std::remove(text.begin(), text.end(), '\t'), text.end());

  const bool readErrorAtEnd = (flags & kReadErrorAtEnd) != 0;
  // At most `chunk` bytes a read, so that the stream's block boundaries
  // fall anywhere in the text: inside a two-byte character, between a CR
  // and its LF, on a block of CRs only.
  testing::StringInput input(text, textMode, chunk);
  if (readErrorAtEnd) input.failAtEnd();
  // Binary output: the lines end in LF alone, which the check splits at.
  testing::StringOutput output(false);
  wrapStream(input, output, settings);

  if (!input.failed()) return "the wrapper returned before the input ended";
  if (output.failed()) return "the output stream failed";
  // The checks read malformed bytes as the wrapper must, so they hold for
  // every input, well-formed or not.
  if (std::string failure = testing::checkWrappedText(
          textMode ? testing::textModeBytes(text) : text, output.str(), settings);
      !failure.empty()) {
    return failure;
  }

  // Cut after line ends into pieces of a few bytes and wrapped on two
  // threads, as the filter shares out a long file.
  testing::StringInput pieces(text, textMode, chunk);
  pieces.readAtOffsets();
  if (readErrorAtEnd) pieces.failAtEnd();
  testing::StringOutput piecesOutput(false);
  wrapping::wrapOnThreads(pieces, piecesOutput, settings, 2, 1 + byte(5) % 61);
  if (piecesOutput.str() != output.str()) {
    return "the output differs when wrapped in pieces on two threads";
  }

  // One byte per read, no block holds a long line: every line is then cut
  // in the buffer, and both ways of cutting must give the same bytes.
  if (chunk == 1) return "";
  testing::StringInput bytewise(text, textMode, 1);
  if (readErrorAtEnd) bytewise.failAtEnd();
  testing::StringOutput bytewiseOutput(false);
  wrapStream(bytewise, bytewiseOutput, settings);
  if (bytewiseOutput.str() != output.str()) {
    return "the output differs when the input comes one byte per read";
  }
  return "";
}

}  // namespace kestrune::fuzz
