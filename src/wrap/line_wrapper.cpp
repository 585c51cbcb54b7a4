#include "wrap/line_wrapper.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "wrap/break_rules.h"
#include "wrap/char_classes.h"
#include "wrap/line_blocks.h"
#include "wrap/line_machine.h"
#include "wrap/notation.h"
#include "wrap/notation_ahead.h"
#include "wrap/notation_lines.h"
#include "wrap/stream_threads.h"
#include "wrap/utf8_wrapper.h"

namespace kestrune {
namespace {

using namespace wrapping;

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
// reload this wrapper's own fields, the read position among them. Stores of
// this type cannot alias them.
enum class Byte : unsigned char {};

// The carry copies short rests in chunks of this size; the arrays have that
// much room beyond the last entry, so a chunk never leaves them.
constexpr int kCopyChunk = 16;

// A text of a few blocks is wrapped before another thread would have done
// much of it.
constexpr std::uint64_t kNotationAheadFrom = 256 * 1024;
// Each of the threads that mark ahead reads the whole file and marks every
// so many parts of it: two keep ahead of the wrapper on the collection's
// text, where one alone falls behind.
constexpr int kMostNotationMarkers = 2;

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

// The buffer's first `length` entries, with the kinds read() stored, and
// with kNotation, the notation marks read() stored beside them.
template <bool kNotation>
class BufferedLine {
 public:
  BufferedLine(const Byte* text, const ByteKind* kind, const std::uint8_t* insideUnit,
               int length)
      : text_(text), kind_(kind), insideUnit_(insideUnit), length_(length) {}

  int length() const { return length_; }
  unsigned char byteAt(int at) const {
    return static_cast<unsigned char>(text_[at]);
  }
  // Entries from length() on are stale.
  unsigned char byteAfter(int at) const {
    return at + 1 < length_ ? byteAt(at + 1) : 0;
  }
  bool beginsTwoByte(int at) const { return kind_[at] == kLead; }
  // A lead byte alone has the break class of no set. It must be told by its
  // kind: the entry after it need not be the byte that followed it in the
  // input (a TAB there may have expanded to nothing at the width). A lead
  // byte waiting for its trail at the end has none; byteAfter then answers 0.
  std::uint8_t breakClass(int at, const BreakClassTables& tables = breakClassTables) const {
    return kind_[at] == kLead ? wideBreakClass(byteAt(at), byteAfter(at), tables)
                              : narrowBreakClass(byteAt(at), tables);
  }
  static constexpr bool kClassesFromTables = true;
  // Asked of the bytes alone, as they stand in the buffer.
  bool isFullWidthSpace(int at) const {
    return byteAt(at) == 0x81 && byteAfter(at) == 0x40;
  }
  bool standsAlone(int at) const { return kind_[at] == kSingle; }
  int characterBefore(int at) const {
    return kind_[at - 1] == kTrail ? at - 2 : at - 1;
  }
  bool insideUnit(int at) const {
    if constexpr (kNotation) return insideUnit_[at];
    return false;
  }

 private:
  const Byte* const text_;
  const ByteKind* const kind_;
  const std::uint8_t* const insideUnit_;
  const int length_;
};

// The first W + 2 bytes of a line where it lies in its block, holding no TAB
// and no line end: exactly what read() would store of it, entry for entry.
// The width is read where the wrapper keeps it: a copy of W + 2 taken here
// would stay live, in a register or spilled, through the whole break search,
// only for the rare line without a break point.
template <bool kNotation>
class LineInBlock {
 public:
  // `insideUnit` holds the notation marks of the line's bytes from its first
  // one; read only with kNotation.
  LineInBlock(const unsigned char* line, const int& width, InsideUnits::View insideUnit)
      : line_(line), width_(width), insideUnit_(insideUnit) {}

  int length() const { return width_ + 2; }
  unsigned char byteAt(int at) const { return line_[at]; }
  // Up to W, at + 1 always lies in the W + 2 bytes.
  unsigned char byteAfter(int at) const { return line_[at + 1]; }
  // A lead byte as the last entry waits for its trail, as in the buffer:
  // the byte after it, beyond the view, is not looked at.
  bool beginsTwoByte(int at) const {
    if (!isLeadByte(line_[at])) return false;
    return at == width_ + 1 ? beginsCharacter(line_, at)
                            : isTrailByte(line_[at + 1]) && beginsCharacter(line_, at);
  }
  bool standsAlone(int at) const {
    return beginsCharacter(line_, at) && !beginsTwoByte(at);
  }
  // The line holds no TAB, so the byte after a lead byte is the one that
  // followed it in the input: paired with one that can be no trail, it has
  // the class of no set, as a lead byte alone has.
  std::uint8_t breakClass(int at, const BreakClassTables& tables = breakClassTables) const {
    return isLeadByte(line_[at]) ? wideBreakClass(line_[at], line_[at + 1], tables)
                                 : narrowBreakClass(line_[at], tables);
  }
  static constexpr bool kClassesFromTables = true;
  // A space byte is never a lead byte, and 0x81 at a character start always
  // is one.
  bool isFullWidthSpace(int at) const {
    return line_[at] == 0x81 && line_[at + 1] == 0x40;
  }
  int characterBefore(int at) const {
    if constexpr (kNotation) {
      // Where the unit begins, at once: read back a character at a time,
      // each step would search back for where its character begins.
      if (insideUnit_.contains(at)) {
        const int outside = insideUnit_.lastOutside(at);
        return outside > 0 ? outside : 0;
      }
    }
    return previousCharacter(line_, at);
  }
  bool insideUnit(int at) const {
    if constexpr (kNotation) return insideUnit_.contains(at);
    return false;
  }

 private:
  const unsigned char* const line_;
  const int& width_;
  const InsideUnits::View insideUnit_;
};

// The notation rule on Shift-JIS text: the finder reads the bytes as they
// are, and a block holds as many whole lines as the read block does. A line
// is marked when the wrapper first asks, unless threads that read the file
// ahead have marked it already (wrap/notation_ahead.h).
class ShiftJisNotation {
 public:
  static constexpr bool kManyLinesABlock = true;
  static constexpr bool kFindsFileBytes = true;

  NotationFinder::LineFound markLine(std::string_view text, int width, InsideUnits& inside) {
    return finder_.findInsideLine(text, width, inside);
  }

  void startLongLine() {}
  void readLongLine(std::string_view held, std::int64_t /*heldFrom*/, std::size_t fresh,
                    bool /*ended*/, UnitsInParts& parts) {
    parts.append(held.substr(held.size() - fresh));
  }
  static std::int64_t settledBytes(std::int64_t settled) { return settled; }
  // A unit that begins before the part marks it from its first byte on: its
  // beginning is taken as the byte before the part.
  static void markPart(const std::vector<LongUnit>& units, std::int64_t from, std::int64_t to,
                       int pad, InsideUnits& marks) {
    for (const LongUnit& u : units) {
      const std::int64_t begin = std::max(u.begin, from - 1) - from + pad;
      const std::int64_t end = std::min(u.end, to) - from + pad;
      if (begin + 1 <= end - 1) {
        marks.add(NotationUnit{static_cast<int>(begin), static_cast<int>(end)});
      }
    }
  }
  void handedOut(std::int64_t /*to*/) {}

 private:
  NotationFinder finder_;
};

using ShiftJisNotationLines = NotationLines<ShiftJisNotation>;

// The notation marks of the buffer's entries, beside them: read() copies
// the mark of a character's first byte there, so both paths ask the same
// question of their view. Made only for a run that asks for it: it is as
// large as the line buffer.
struct BufferMarks {
  std::uint8_t entries[kBufferEntries + kCopyChunk] = {};
};

// Shift-JIS text for the line machine (wrap/line_machine.h): a character is
// a lead byte with its trail, two columns, or any other byte, one column;
// the buffer holds the bytes themselves, one a column, with their kinds.
// With kNotation, the input comes in blocks of whole lines from `notation`,
// the entries' marks are kept in `marks`, and no break falls inside a unit
// that fits the width; without, both are null and the wrapper is the plain
// one, compiled as if they were not there.
template <bool kNotation>
class ShiftJisText final : public LineMachine<ShiftJisText<kNotation>> {
 public:
  ShiftJisText(platform::TextInput& input, platform::TextOutput& output,
               const WrapSettings& settings, LineBuffer& buffer,
               ShiftJisNotationLines* notation, BufferMarks* marks)
      : Machine(output, settings),
        input_(input),
        text_(buffer.text),
        kind_(buffer.kind),
        notation_(notation),
        insideUnit_(marks != nullptr ? marks->entries : nullptr) {}

 private:
  using Machine = LineMachine<ShiftJisText>;
  friend Machine;
  // Nothing is read ahead, and without the notation rule a line's cut
  // depends on its bytes alone.
  static constexpr bool kLinesInBlock = !kNotation;
  using Machine::expandTab;
  using Machine::in_;
  using Machine::inEnd_;
  using Machine::inputEnded_;
  using Machine::length_;
  using Machine::pendingTail_;
  using Machine::width_;

  // The buffer.
  unsigned char probeAt(int at) const { return static_cast<unsigned char>(text_[at]); }
  bool standsAloneAt(int at) const { return kind_[at] == kSingle; }
  void store(int at, unsigned char byte, ByteKind kind) {
    text_[at] = static_cast<Byte>(byte);
    kind_[at] = kind;
  }
  void storeDeferredTab(int at) {
    store(at, kTab, kSingle);
    if constexpr (kNotation) insideUnit_[at] = 0;
  }
  void storeSpaces(int from, int to) {
    const auto count = static_cast<std::size_t>(to - from);
    std::memset(text_ + from, kSpace, count);
    std::memset(kind_ + from, kSingle, count);
    // No unit holds a TAB.
    if constexpr (kNotation) std::memset(insideUnit_ + from, 0, count);
  }
  void clearBuffer() {}
  void moveEntries(int from, int count);
  // The rest is in the buffer only: the bytes were read through takeByte()
  // and need not lie in the block in hand.
  bool readRestAgain() { return false; }
  BufferedLine<kNotation> bufferedLine() const {
    return BufferedLine<kNotation>(text_, kind_, bufferMarks(), length_);
  }
  void writeBuffered(int count) {
    this->output_.write(
        std::string_view(reinterpret_cast<const char*>(text_), static_cast<std::size_t>(count)));
    this->output_.put(kLf);
  }
  void writeBufferedOpen(int count) {
    this->output_.write(
        std::string_view(reinterpret_cast<const char*>(text_), static_cast<std::size_t>(count)));
  }
  // The notation mark of the character whose first byte, at `origin`, is
  // stored at `at`.
  void markAt(int at, const unsigned char* origin) {
    if constexpr (kNotation) insideUnit_[at] = notation_->marksFrom(origin).contains(0);
  }
  const std::uint8_t* bufferMarks() const {
    if constexpr (kNotation) return insideUnit_;
    return nullptr;
  }

  // Reading. Every byte is read once, from the block in hand: nothing is
  // ever read ahead of in_.
  std::string_view nextBlock() {
    if constexpr (kNotation) return notation_->take();
    return input_.takeBlock();
  }
  void onBlock() { special_ = nullptr; }
  bool readsAhead() const { return false; }
  void skipLineEndReadAhead() {}
  // The next input byte, or kEnd; takes a new block when the one in hand is
  // used up.
  int takeByte() {
    if (in_ == inEnd_ && !this->takeBlock()) return platform::TextInput::kEnd;
    return *in_++;
  }
  bool settlePending(int& length);
  void fill(int& length) {
    if (readWhilePairsFit(length) && length < width_ + 2) readLastEntry(length);
  }
  template <typename NextByte, typename Unread, typename Origin>
  bool readCharacter(int& length, NextByte nextByte, Unread unread, Origin origin);
  bool readWhilePairsFit(int& length);
  void readLastEntry(int& length);

  // The in-block path. Every line runs the scan: left to the compiler, it
  // may be called instead of inlined into the loop over a block's lines.
  [[gnu::always_inline]] InBlockScan scanInBlock(const unsigned char* line);
  // With the special byte found once for the block, the whole window of
  // the rest costs no more than its first columns.
  InBlockScan scanRestInBlock(const unsigned char* rest, int /*at*/) { return scanInBlock(rest); }
  LineInBlock<kNotation> lineInBlock(const unsigned char* line) {
    return LineInBlock<kNotation>(
        line, width_, kNotation ? notation_->marksFrom(line) : InsideUnits::View());
  }
  // One byte a column.
  static int bytesBefore(const unsigned char* /*line*/, int column) { return column; }

  platform::TextInput& input_;
  Byte* const text_;
  ByteKind* const kind_;
  ShiftJisNotationLines* const notation_;
  std::uint8_t* const insideUnit_;
  // The first special byte of the block at or after a point not beyond
  // in_, or inEnd_; null when not yet searched in this block.
  const unsigned char* special_ = nullptr;
};

template <bool kNotation>
void ShiftJisText<kNotation>::moveEntries(int from, int count) {
  if (count <= kCopyChunk) {
    // The usual rest is a character or two: one fixed-size copy per array
    // beats two library calls. The bytes it takes beyond the rest land
    // beyond the new length, where nothing reads them.
    moveChunk(text_, from);
    moveChunk(kind_, from);
    if constexpr (kNotation) moveChunk(insideUnit_, from);
    return;
  }
  const auto n = static_cast<std::size_t>(count);
  std::memmove(text_, text_ + from, n);
  std::memmove(kind_, kind_ + from, n);
  if constexpr (kNotation) std::memmove(insideUnit_, insideUnit_ + from, n);
}

// The lead byte was read for the previous line; the carry left it last, so
// there is room for its trail. The byte after it settles what it is.
template <bool kNotation>
bool ShiftJisText<kNotation>::settlePending(int& length) {
  const int c = takeByte();
  if (c == platform::TextInput::kEnd) {
    kind_[length - 1] = kSingle;
    inputEnded_ = true;
    return false;
  }
  if (isTrailByte(static_cast<unsigned char>(c))) {
    store(length++, static_cast<unsigned char>(c), kTrail);
  } else {
    kind_[length - 1] = kSingle;
    --in_;  // read on its own, with the rest
  }
  return true;
}

// Stores one character, or the expansion of a TAB, taking its bytes from
// `nextByte`. While a whole two-byte character still fits, a lead byte's
// trail is read at once, so no lead state passes from one byte to the next;
// a byte that can be no trail goes back with `unread`, to be read on its own.
// False when reading must stop (a line end or the end of the input).
template <bool kNotation>
template <typename NextByte, typename Unread, typename Origin>
bool ShiftJisText<kNotation>::readCharacter(int& length, NextByte nextByte,
                                            Unread unread, Origin origin) {
  const int c = nextByte();
  if (c == platform::TextInput::kEnd) {
    inputEnded_ = true;
    return false;
  }
  markAt(length, origin());
  const auto byte = static_cast<unsigned char>(c);
  const ReadClass readClass = kReadClasses.entries[byte];
  if (readClass == kLeadByte) {
    const int t = nextByte();
    if (t == platform::TextInput::kEnd) {
      store(length++, byte, kSingle);
      inputEnded_ = true;
      return false;
    }
    const auto trail = static_cast<unsigned char>(t);
    if (!isTrailByte(trail)) {
      unread();
      store(length++, byte, kSingle);
      return true;
    }
    store(length, byte, kLead);
    store(length + 1, trail, kTrail);
    length += 2;
    return true;
  }
  if (readClass == kPlain) {
    store(length++, byte, kSingle);
    return true;
  }
  if (readClass == kTabByte) {
    length = expandTab(length);
    return true;
  }
  store(length++, byte, kSingle);  // a line end
  return false;
}

// Reads characters while a two-byte one still fits. The block in hand is
// walked with a local pointer, which the compiler keeps in a register; only
// a character that may cross into the next block goes through takeByte().
template <bool kNotation>
bool ShiftJisText<kNotation>::readWhilePairsFit(int& length) {
  const int pairLimit = width_ + 1;
  while (length < pairLimit) {
    const unsigned char* in = in_;
    const unsigned char* const end = inEnd_;
    bool goOn = true;
    // Two bytes in hand hold any character whole.
    while (end - in >= 2 && length < pairLimit) {
      goOn = readCharacter(length, [&in] { return int{*in++}; }, [&in] { --in; },
                           [&in] { return in - 1; });
      if (!goOn) break;
    }
    in_ = in;
    if (!goOn) return false;
    if (length >= pairLimit) break;
    // The byte given back is the last one taken, so it lies in the block
    // in hand.
    if (!readCharacter(length, [this] { return takeByte(); }, [this] { --in_; },
                       [this] { return in_ - 1; })) {
      return false;
    }
  }
  return true;
}

// The entry at W + 1: a lead byte there waits for its trail until the next
// line, and a TAB there is deferred by expandTab.
template <bool kNotation>
void ShiftJisText<kNotation>::readLastEntry(int& length) {
  const int c = takeByte();
  if (c == platform::TextInput::kEnd) {
    inputEnded_ = true;
    return;
  }
  const auto byte = static_cast<unsigned char>(c);
  markAt(length, in_ - 1);
  switch (kReadClasses.entries[byte]) {
    case kLeadByte:
      store(length++, byte, kLead);
      pendingTail_ = true;
      break;
    case kTabByte:
      length = expandTab(length);
      break;
    default:
      store(length++, byte, kSingle);
      break;
  }
}

// The bytes read() would store of the line lie in the block: in the window
// of W + 2 bytes, no TAB or line end, or an LF short of the width that is
// no trail byte.
template <bool kNotation>
inline InBlockScan ShiftJisText<kNotation>::scanInBlock(const unsigned char* line) {
  // What read() stores of a long line. With the notation rule it bounds the
  // search below, and is read once for both; the plain wrapper reads the
  // width only after the search, which keeps no register for it meanwhile.
  const int notationWindow = kNotation ? width_ + 2 : 0;
  if (special_ == nullptr || special_ < line) {
    if constexpr (kNotation) {
      // The search for TAB and line end stops at the window: a line with
      // none there is cut, and its marks are found with its end.
      const unsigned char* const bound =
          inEnd_ - line > notationWindow ? line + notationWindow : inEnd_;
      special_ = findSpecialByte(line, bound);
      if (special_ == bound && bound != inEnd_) special_ = notation_->specialFrom(line);
    } else {
      special_ = findSpecialByte(line, inEnd_);
    }
  }
  const std::ptrdiff_t available = inEnd_ - line;
  const std::ptrdiff_t special = special_ - line;
  const int window = kNotation ? notationWindow : width_ + 2;
  if (special >= window) return {InBlockScan::kFillsWindow, nullptr};
  // The LF must be a character of its own, and the line short of the width.
  if (special == available || *special_ != kLf || special >= width_) {
    return {InBlockScan::kToBuffer, nullptr};
  }
  const int count = static_cast<int>(special);
  if (count > 0 && beginsTwoByteCharacter(line, count - 1)) {
    return {InBlockScan::kToBuffer, nullptr};
  }
  return {InBlockScan::kEndsShort, special_};
}

}  // namespace

void wrapStream(platform::TextInput& input, platform::TextOutput& output,
                const WrapSettings& settings) {
  if (settings.streamThreads > 1) {
    wrapping::wrapOnThreads(input, output, settings, settings.streamThreads);
  } else {
    wrapping::wrapSerially(input, output, settings, true);
  }
}

namespace {

// Only the first W + 2 entries, and the chunk a carry copies beyond them,
// are ever touched: cleared for every stream, the rest of the 20 KB would
// cost a run over many small files more than wrapping them.
void clearUsed(LineBuffer& buffer, const WrapSettings& settings) {
  const auto used = static_cast<std::size_t>(clampWidth(settings.lineWidth) + 2 + kCopyChunk);
  std::memset(buffer.text, 0, used);
  std::memset(buffer.kind, 0, used);
}

// With the notation rule; with `markers`, that many threads mark its lines
// ahead, reading the file from `from` on.
void wrapKeepingNotation(platform::TextInput& input, platform::TextOutput& output,
                         const WrapSettings& settings, int markers, std::uint64_t from,
                         int partShift, std::size_t longestWhole = kLongestWholeLine) {
  LineBuffer buffer;
  clearUsed(buffer, settings);
  const auto notation = std::make_unique<ShiftJisNotationLines>(
      input, clampWidth(settings.lineWidth), longestWhole);
  if (markers > 0) notation->markAhead(from, markers, partShift);
  const auto marks = std::make_unique<BufferMarks>();
  ShiftJisText<true>(input, output, settings, buffer, notation.get(), marks.get()).run();
}

}  // namespace

void wrapping::wrapSerially(platform::TextInput& input, platform::TextOutput& output,
                            const WrapSettings& settings, bool atInputStart) {
  if (settings.utf8Text != 0) {
    wrapUtf8Stream(input, output, settings, atInputStart);
    return;
  }
  if (settings.keepNotation == 0) {
    LineBuffer buffer;
    clearUsed(buffer, settings);
    ShiftJisText<false>(input, output, settings, buffer, nullptr, nullptr).run();
    return;
  }
  // Other threads mark the lines ahead only where reading ahead keeps
  // nobody waiting, and where there is enough text for it to pay.
  if (settings.notationMarkers != 0 && atInputStart) {
    const auto extent = input.positionedSource();
    if (extent && extent->end - extent->position > kNotationAheadFrom) {
      wrapKeepingNotation(input, output, settings,
                          std::min<int>(settings.notationMarkers, kMostNotationMarkers),
                          extent->position,
                          NotationAhead::kPartShift);
      return;
    }
  }
  wrapKeepingNotation(input, output, settings, 0, 0, 0);
}

void wrapping::wrapMarkingAhead(platform::TextInput& input, platform::TextOutput& output,
                                const WrapSettings& settings, int threads, int partShift) {
  const auto extent = input.positionedSource();
  wrapKeepingNotation(input, output, settings, extent ? threads : 0,
                      extent ? extent->position : 0, partShift);
}

void wrapping::wrapTakingLongLinesInParts(platform::TextInput& input,
                                          platform::TextOutput& output,
                                          const WrapSettings& settings, std::size_t longestWhole) {
  if (settings.utf8Text != 0) {
    wrapUtf8Stream(input, output, settings, true, longestWhole);
    return;
  }
  wrapKeepingNotation(input, output, settings, 0, 0, 0, longestWhole);
}

}  // namespace kestrune
