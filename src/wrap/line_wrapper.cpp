#include "wrap/line_wrapper.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/messages.h"
#include "platform/standard_streams.h"
#include "wrap/char_classes.h"

namespace kestrune {
namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;
constexpr int kMinWidth = 2;
constexpr int kMaxWidth = 9999;

constexpr bool isLineEnd(unsigned char byte) { return byte == kLf || byte == kCr; }

// A TAB is only ever stored with kind kSingle when it waits at column W + 1
// for the next line; a TAB stored as kTrail is the second half of a
// character and passes through untouched.
enum ByteKind : std::uint8_t { kSingle = 0, kLead = 1, kTrail = 2 };

// What the reading loop does with a byte that is not a trail byte. One
// lookup sorts the common bytes from the few that need a decision.
enum ReadClass : std::uint8_t { kPlain = 0, kLeadByte = 1, kTabByte = 2, kLineEndByte = 3 };

struct ReadClassTable {
  ReadClass entries[256] = {};
};

constexpr ReadClassTable buildReadClasses() {
  ReadClassTable t;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    if (isLeadByte(byte)) {
      t.entries[b] = kLeadByte;
    } else if (byte == kTab) {
      t.entries[b] = kTabByte;
    } else if (isLineEnd(byte)) {
      t.entries[b] = kLineEndByte;
    }
  }
  return t;
}

constexpr ReadClassTable kReadClasses = buildReadClasses();

// W + 2 for the largest width: the wrapper stores at most W + 2 bytes.
constexpr int kBufferEntries = kMaxWidth + 2;

// A buffer byte. Deliberately not a character type: a store through unsigned
// char may alias any object, so after each one the compiler would have to
// reload the stream's buffer pointers and this wrapper's own fields before
// the next get(). Stores of this type cannot alias them.
enum class Byte : unsigned char {};

// The carry copies short rests in chunks of this size; the arrays have that
// much room beyond the last entry, so a chunk never leaves them.
constexpr int kCopyChunk = 16;

struct LineBuffer {
  Byte text[kBufferEntries + kCopyChunk];
  ByteKind kind[kBufferEntries + kCopyChunk];
};

// Copies kCopyChunk entries from `from` to the front of `array`.
template <typename T>
void moveChunk(T* array, int from) {
  T chunk[kCopyChunk];
  std::memcpy(chunk, array + from, sizeof chunk);
  std::memcpy(array, chunk, sizeof chunk);
}

int clampWidth(int value) {
  return value < kMinWidth ? kMinWidth : value > kMaxWidth ? kMaxWidth : value;
}

class Wrapper {
 public:
  Wrapper(platform::TextInput& input, platform::TextOutput& output,
          const WrapSettings& settings, LineBuffer& buffer)
      : input_(input),
        output_(output),
        text_(buffer.text),
        kind_(buffer.kind),
        // The options keep both values in 2..9999; clamping keeps any other
        // record from writing past the buffer.
        width_(clampWidth(settings.lineWidth)),
        tabWidth_(clampWidth(settings.tabWidth)),
        glue_(glueMask(settings)),
        dropHalfWidthSpace_(settings.dropHalfWidthSpace != 0),
        dropFullWidthSpace_(settings.dropFullWidthSpace != 0) {}

  void run();

 private:
  // Rules 3 to 5 all forbid a break between two characters that share a
  // class bit; which bits count depends only on the settings.
  static std::uint8_t glueMask(const WrapSettings& s) {
    std::uint8_t mask = 0;
    if (s.keepHalfWidthWords != 0) mask |= breakclass::kHalfWidthAlnum;
    if (s.keepFullWidthWords != 0) {
      mask |= breakclass::kFullWidthWord;
    } else if (s.keepFullWidthDigits != 0) {
      mask |= breakclass::kFullWidthDigit;
    }
    return mask;
  }

  unsigned char byteAt(int at) const {
    return static_cast<unsigned char>(text_[at]);
  }
  void store(int at, unsigned char byte, ByteKind kind) {
    text_[at] = static_cast<Byte>(byte);
    kind_[at] = kind;
  }
  void carry();
  void read();
  bool readWhilePairsFit(int& length);
  void readLastEntry(int& length);
  int expandTab(int column);
  // Second byte of the two-byte character whose lead is at `at`. An input
  // that ends right after a lead byte leaves no trail in the buffer; the
  // entry there is stale, so it counts as 0.
  unsigned char trailOf(int at) const {
    return at + 1 < length_ ? byteAt(at + 1) : 0;
  }
  std::uint8_t breakClassAt(int at) const {
    return kind_[at] == kLead ? wideBreakClass(byteAt(at), trailOf(at))
                              : narrowBreakClass(byteAt(at));
  }
  bool breakForbidden(std::uint8_t before, std::uint8_t after) const {
    return (after & breakclass::kStartForbidden) != 0 ||
           (before & breakclass::kEndForbidden) != 0 ||
           (before & after & glue_) != 0;
  }
  int findBreak() const;
  void writeLine(int count) {
    output_.write(std::string_view(reinterpret_cast<const char*>(text_),
                                   static_cast<std::size_t>(count)));
    output_.put(kLf);
  }

  platform::TextInput& input_;
  platform::TextOutput& output_;
  Byte* const text_;
  ByteKind* const kind_;
  const int width_;
  const int tabWidth_;
  const std::uint8_t glue_;
  const bool dropHalfWidthSpace_;
  const bool dropFullWidthSpace_;

  int length_ = 0;
  int resumeAt_ = 0;
  bool pendingLead_ = false;
  bool inputEnded_ = false;
};

// Moves the unwritten rest of the last line to the front. A line end that
// falls exactly at the break is consumed by it.
void Wrapper::carry() {
  if (resumeAt_ < length_ && isLineEnd(byteAt(resumeAt_))) ++resumeAt_;
  const int count = length_ - resumeAt_;
  if (count == 0) {
    length_ = 0;
    return;
  }
  // Only the last entry of a full buffer can be a deferred TAB.
  const bool deferredTab =
      byteAt(length_ - 1) == kTab && kind_[length_ - 1] == kSingle;
  const int moved = deferredTab ? count - 1 : count;
  if (resumeAt_ != 0) {
    if (moved <= kCopyChunk) {
      // The usual rest is a character or two: one fixed-size copy per array
      // beats two library calls. The bytes it takes beyond the rest land
      // beyond the new length, where nothing reads them.
      moveChunk(text_, resumeAt_);
      moveChunk(kind_, resumeAt_);
    } else {
      std::memmove(text_, text_ + resumeAt_, static_cast<std::size_t>(moved));
      std::memmove(kind_, kind_ + resumeAt_, static_cast<std::size_t>(moved));
    }
  }
  length_ = deferredTab ? expandTab(moved) : moved;
}

// Stores the expansion of a TAB met at `column` and returns the new length.
// The tab fills up to its stop, never past column W, so a tab at the break
// position turns into the break; met at W + 1 it waits, unexpanded, as the
// last entry, beyond every break point.
int Wrapper::expandTab(int column) {
  int stop = (column / tabWidth_ + 1) * tabWidth_;
  if (stop >= width_) stop = width_;
  if (column == width_ + 1) {
    store(column, kTab, kSingle);
    return width_ + 2;
  }
  if (stop > column) {
    std::memset(text_ + column, kSpace, static_cast<std::size_t>(stop - column));
    std::memset(kind_ + column, kSingle, static_cast<std::size_t>(stop - column));
  }
  return stop;
}

// Fills the buffer up to a line end, the end of the input, or W + 2 bytes:
// one character past the width, enough to judge a break at column W.
void Wrapper::read() {
  if (inputEnded_) return;  // the input's end is sticky; no get can succeed
  const int limit = width_ + 2;
  int length = length_;
  if (pendingLead_) {
    // The lead byte was read for the previous line; the carry left it last,
    // so there is room for its trail.
    const int c = input_.get();
    if (c == platform::TextInput::kEnd) {
      inputEnded_ = true;
      return;
    }
    pendingLead_ = false;
    store(length++, static_cast<unsigned char>(c), kTrail);
    length_ = length;
    if (isLineEnd(static_cast<unsigned char>(c))) return;
  }
  if (readWhilePairsFit(length) && length < limit) readLastEntry(length);
  length_ = length;
}

// Every byte costs a get() and a lookup. While a whole two-byte character
// still fits, a lead byte's trail is read at once, so no lead state passes
// from one byte to the next. False when reading must stop (a line end or the
// end of the input).
bool Wrapper::readWhilePairsFit(int& length) {
  const int pairLimit = width_ + 1;
  while (length < pairLimit) {
    const int c = input_.get();
    if (c == platform::TextInput::kEnd) {
      inputEnded_ = true;
      return false;
    }
    const auto byte = static_cast<unsigned char>(c);
    const ReadClass readClass = kReadClasses.entries[byte];
    if (readClass == kLeadByte) {
      const int t = input_.get();
      if (t == platform::TextInput::kEnd) {
        store(length++, byte, kLead);
        pendingLead_ = true;
        inputEnded_ = true;
        return false;
      }
      const auto trail = static_cast<unsigned char>(t);
      store(length, byte, kLead);
      store(length + 1, trail, kTrail);
      length += 2;
      // A line end after a lead byte is its trail, yet it still ends the
      // reading. Trail bytes are rarely below 0x0E.
      if (trail <= kCr && isLineEnd(trail)) return false;
      continue;
    }
    if (readClass == kPlain) {
      store(length++, byte, kSingle);
      continue;
    }
    if (readClass == kTabByte) {
      length = expandTab(length);
      continue;
    }
    store(length++, byte, kSingle);  // a line end
    return false;
  }
  return true;
}

// The entry at W + 1: a lead byte there waits for its trail until the next
// line, and a TAB there is deferred by expandTab.
void Wrapper::readLastEntry(int& length) {
  const int c = input_.get();
  if (c == platform::TextInput::kEnd) {
    inputEnded_ = true;
    return;
  }
  const auto byte = static_cast<unsigned char>(c);
  switch (kReadClasses.entries[byte]) {
    case kLeadByte:
      store(length++, byte, kLead);
      pendingLead_ = true;
      break;
    case kTabByte:
      length = expandTab(length);
      break;
    default:
      store(length++, byte, kSingle);
      break;
  }
}

// The break point, or 0 when every candidate from the width down to 1 is
// forbidden. Candidates run from the right, one character at a time, so a
// forbidden pair pushes the break left.
int Wrapper::findBreak() const {
  int p = width_;
  // A two-byte character at W - 1 would straddle the width.
  if (kind_[p - 1] == kLead) --p;
  std::uint8_t after = breakClassAt(p);
  while (p > 0) {
    const int q = kind_[p - 1] == kTrail ? p - 2 : p - 1;
    const std::uint8_t before = breakClassAt(q);
    if (!breakForbidden(before, after)) return p;
    p = q;
    after = before;
  }
  return 0;
}

void Wrapper::run() {
  for (;;) {
    carry();
    // A remainder that ends in a line end is a whole line already.
    if (length_ == 0 || !isLineEnd(byteAt(length_ - 1))) read();

    if (length_ <= width_) {
      if (length_ == 0) return;  // reading stops short only at the end
      const int last = length_ - 1;
      const bool dropLineEnd = isLineEnd(byteAt(last)) && kind_[last] == kSingle;
      writeLine(dropLineEnd ? last : length_);
      resumeAt_ = length_;
      continue;
    }

    const int p = findBreak();
    if (p > 0) {
      writeLine(p);
      resumeAt_ = p;
      // Spaces that would begin the continued line go; at most two
      // half-width or one full-width.
      if (dropHalfWidthSpace_ && kind_[p] != kLead && byteAt(p) == kSpace) {
        resumeAt_ += (p + 1 < length_ && byteAt(p + 1) == kSpace) ? 2 : 1;
      } else if (dropFullWidthSpace_ && kind_[p] == kLead && byteAt(p) == 0x81 &&
                 trailOf(p) == 0x40) {  // 　
        resumeAt_ += 2;
      }
      continue;
    }

    // No break point: the run goes out whole, up to W + 2 columns. A line
    // end stands for the newline written after it; a lead byte still waiting
    // for its trail, or a TAB deferred past the width, stays for the next
    // line, where the TAB is expanded (a TAB byte is never written).
    const int last = length_ - 1;
    const unsigned char lastByte = byteAt(last);
    const ByteKind lastKind = kind_[last];
    if (lastKind == kSingle && isLineEnd(lastByte)) {
      writeLine(last);
      resumeAt_ = length_;
    } else if (lastKind == kLead || (lastKind == kSingle && lastByte == kTab)) {
      writeLine(last);
      resumeAt_ = last;
    } else {
      writeLine(length_);
      resumeAt_ = length_;
    }
  }
}

void writeProgressLine(const char* inputPath, const char* outputPath) {
  platform::TextOutput& error = platform::standardError();
  if (inputPath != nullptr) {
    error.write(text::kProgressFrom);
    error.write(inputPath);
  }
  if (outputPath != nullptr) {
    error.write(text::kProgressTo);
    error.write(outputPath);
  }
  error.write("\n");
}

}  // namespace

int wrapStream(platform::TextInput& input, const char* inputPath,
               platform::TextOutput& output, const char* outputPath,
               const WrapSettings& settings) {
  writeProgressLine(inputPath, outputPath);
  LineBuffer buffer{};
  Wrapper(input, output, settings, buffer).run();
  return 0;
}

}  // namespace kestrune
