#include <algorithm>
#include <cstring>
#include <string>

#include "checks/fuzz_checks.h"
#include "platform/text_stream.h"
#include "support/memory_streams.h"
#include "support/wrap_invariants.h"
#include "wrap/line_wrapper.h"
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

// A source that hands over at most `chunk` bytes per read, so that the
// stream's block boundaries fall anywhere in the text: inside a two-byte
// character, between a CR and its LF, on a block of CRs only.
class ChunkedInput final : public platform::TextInput {
 public:
  ChunkedInput(std::string bytes, bool textMode, std::size_t chunk,
               bool readErrorAtEnd)
      : TextInput(textMode),
        bytes_(std::move(bytes)),
        chunk_(chunk),
        readErrorAtEnd_(readErrorAtEnd) {}

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    const std::size_t left = bytes_.size() - position_;
    if (left == 0) return readErrorAtEnd_ ? -1 : 0;
    const std::size_t n = std::min({left, size, chunk_});
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  std::string bytes_;
  std::size_t position_ = 0;
  std::size_t chunk_;
  bool readErrorAtEnd_;
};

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
  ChunkedInput input(text, textMode, chunk, readErrorAtEnd);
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

  // One byte per read, no block holds a long line: every line is then cut
  // in the buffer, and both ways of cutting must give the same bytes.
  if (chunk == 1) return "";
  ChunkedInput bytewise(text, textMode, 1, readErrorAtEnd);
  testing::StringOutput bytewiseOutput(false);
  wrapStream(bytewise, bytewiseOutput, settings);
  if (bytewiseOutput.str() != output.str()) {
    return "the output differs when the input comes one byte per read";
  }
  return "";
}

}  // namespace kestrune::fuzz
