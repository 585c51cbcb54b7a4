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
  std::uint8_t breakClass(int at) const {
    return kind_[at] == kLead ? wideBreakClass(byteAt(at), byteAfter(at))
                              : narrowBreakClass(byteAt(at));
  }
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
    return at == width_ + 1 ? isLeadByte(line_[at]) && beginsCharacter(line_, at)
                            : beginsTwoByteCharacter(line_, at);
  }
  bool standsAlone(int at) const {
    return beginsCharacter(line_, at) && !beginsTwoByte(at);
  }
  // The line holds no TAB, so the byte after a lead byte is the one that
  // followed it in the input: paired with one that can be no trail, it has
  // the class of no set, as a lead byte alone has.
  std::uint8_t breakClass(int at) const {
    return isLeadByte(line_[at]) ? wideBreakClass(line_[at], line_[at + 1])
                                 : narrowBreakClass(line_[at]);
  }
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

// What the wrapper needs for the notation rule. The units of a line are
// found on the whole input line, so the input is handed to the wrapper in
// blocks of whole lines: the lines of a stream's block up to its last line
// end, and a line that straddles the stream's blocks, put together here, as
// a block of its own. Every byte of a line has a mark, set inside each unit
// that fits the width; read() copies the mark of a character's first byte
// beside it into the buffer, so both paths ask the same question of their
// view. A line is marked here when the wrapper first asks, unless threads
// that read the file ahead have marked it already (wrap/notation_ahead.h).
class NotationLines {
 public:
  // A line longer than `longest` bytes is taken in parts (UnitsInParts).
  NotationLines(platform::TextInput& input, int width, std::size_t longest)
      : blocks_(input), width_(width), longest_(longest) {}

  // Has `threads` threads mark the lines ahead, reading the file from
  // `from` on in parts of 2^partShift bytes; before anything is taken.
  void markAhead(std::uint64_t from, int threads, int partShift) {
    ahead_ = std::make_unique<NotationAhead>(blocks_.input(), from, width_, partShift);
    if (!ahead_->start(threads)) ahead_.reset();
  }

  // The next block of whole lines, each with its line end (the last one's
  // missing at the end of the input), or "" at the end of the input.
  //
  // A line too long to hold whole comes as blocks of its own, each marked
  // when it is handed out: the bytes whose units are known, and with its
  // last one, the line end.
  std::string_view take() {
    std::string_view block;
    if (inLongLine_) {
      block = nextPart();
    } else {
      block = blocks_.next(true, longest_);
      if (blocks_.lineGoesOn()) {
        startLongLine(block);
        block = nextPart();
      }
    }
    blockOffset_ += static_cast<std::uint64_t>(blockEnd_ - blockStart_);
    blockStart_ = reinterpret_cast<const unsigned char*>(block.data());
    blockEnd_ = blockStart_ + block.size();
    lineStart_ = lineStop_ = blockStart_;
    if (handedPart_) {
      handedPart_ = false;
      setLine(blockStart_, static_cast<int>(block.size()) - (partEndsLine_ ? 1 : 0), true);
      lineStop_ = blockEnd_;
      marks_ = &partMarks_;
      bitsAt_ = kPartPad;
    }
    if (ahead_) ahead_->passed(blockOffset_);
    return block;
  }

  // The marks of the line from `at`, a byte of the block taken last, at or
  // after every byte asked for before in the block. A line's units are
  // found when a mark of it is first asked for: most lines are written
  // whole, or cut where they lie without a look at a mark.
  InsideUnits::View marksFrom(const unsigned char* at) {
    if (at >= lineStop_) markLineOf(at);
    return marks_->from(static_cast<int>(at - lineStart_) + bitsAt_);
  }

  // The first TAB or line end at or after `at`, as marksFrom asks, or the
  // block's end. The pass that marks the line finds its end: a line that
  // is cut is read once for both.
  const unsigned char* specialFrom(const unsigned char* at) {
    if (at >= lineStop_) markLineOf(at);
    if (!lineMayHoldTab_) return lineEnd_;
    const void* tab = std::memchr(at, kTab, static_cast<std::size_t>(lineEnd_ - at));
    return tab != nullptr ? static_cast<const unsigned char*>(tab) : lineEnd_;
  }

  // The buffer's marks, beside its entries.
  std::uint8_t buffer[kBufferEntries + kCopyChunk] = {};

 private:
  // Finds the line that holds `at` and its marks. The line begins after the
  // last line end before `at`, which the wrapper has mostly just passed, and
  // no earlier than where the last line found ends.
  void markLineOf(const unsigned char* at) {
    const unsigned char* start = at;
    while (start > lineStop_ && !isLineEnd(start[-1])) --start;
    if (ahead_) {
      NotationAhead::MarkedLine marked;
      if (ahead_->find(blockOffset_ + static_cast<std::uint64_t>(start - blockStart_), marked)) {
        // The threads read the file again, and one changed meanwhile may
        // hold other bytes than they read: where their line does not end at
        // a line end here, this stream goes on alone.
        const unsigned char* const end = start + marked.length;
        if (end <= blockEnd_ && (end == blockEnd_ || isLineEnd(*end))) {
          setLine(start, marked.length, marked.mayHoldTab);
          marks_ = marked.marks;
          bitsAt_ = marked.bitsAt;
          return;
        }
        ahead_.reset();
      }
    }
    const NotationFinder::LineFound found = finder_.findInsideLine(
        std::string_view(reinterpret_cast<const char*>(start),
                         static_cast<std::size_t>(blockEnd_ - start)),
        width_, inside_);
    setLine(start, found.length, found.mayHoldTab);
    marks_ = &inside_;
    bitsAt_ = 0;
  }

  // The first bytes of a long line, as the blocks gave them.
  void startLongLine(std::string_view first) {
    if (!parts_) parts_ = std::make_unique<UnitsInParts>(width_);
    parts_->startLine();
    parts_->append(first);
    partBytes_.assign(first.data(), first.size());
    partBase_ = handed_ = 0;
    lineLength_ = static_cast<std::int64_t>(first.size());
    lineEnded_ = false;
    inLongLine_ = true;
  }

  // The next part of the long line: the bytes settled since the last part,
  // marked; with the last, the line end. Empty at the end of the input.
  std::string_view nextPart() {
    partBytes_.erase(0, static_cast<std::size_t>(handed_ - partBase_));
    partBase_ = handed_;
    for (;;) {
      const std::int64_t settled = parts_->settle(lineEnded_);
      if (settled > handed_ || (lineEnded_ && lineEndBytes_ != 0)) {
        const std::int64_t to = settled;
        auto count = static_cast<std::size_t>(to - handed_);
        partEndsLine_ = lineEnded_ && to == lineLength_ && lineEndBytes_ != 0;
        if (lineEnded_ && to == lineLength_) {
          count += static_cast<std::size_t>(lineEndBytes_);
          inLongLine_ = false;
        }
        partMarks_.clear(static_cast<int>(count) + kPartPad);
        for (const LongUnit& u : parts_->units()) {
          const std::int64_t begin = std::max(u.begin, handed_ - 1) - handed_ + kPartPad;
          const std::int64_t end = std::min(u.end, to) - handed_ + kPartPad;
          if (begin + 1 <= end - 1) {
            partMarks_.add(NotationUnit{static_cast<int>(begin), static_cast<int>(end)});
          }
        }
        const std::string_view part(partBytes_.data() + (handed_ - partBase_), count);
        handed_ = to;
        handedPart_ = true;
        return part;
      }
      if (lineEnded_) {
        // The line ended with the input, and all of it is handed out.
        inLongLine_ = false;
        return {};
      }
      const LineBlocks::Piece piece = blocks_.nextPiece(true, longest_);
      lineEnded_ = piece.endsLine;
      lineEndBytes_ = piece.lineEndBytes;
      parts_->append(piece.body);
      partBytes_.append(piece.bytes.data(), piece.bytes.size());
      lineLength_ += static_cast<std::int64_t>(piece.body.size());
    }
  }

  void setLine(const unsigned char* start, int length, bool mayHoldTab) {
    lineStart_ = start;
    lineEnd_ = start + length;
    lineStop_ = lineEnd_ == blockEnd_ ? lineEnd_ : lineEnd_ + 1;
    lineMayHoldTab_ = mayHoldTab;
  }

  LineBlocks blocks_;
  const int width_;
  const unsigned char* blockStart_ = nullptr;
  const unsigned char* blockEnd_ = nullptr;
  // Where the block taken last begins in the text.
  std::uint64_t blockOffset_ = 0;
  // The line marked last, with its line end: [lineStart_, lineStop_), and
  // the end itself, or the block's end.
  const unsigned char* lineStart_ = nullptr;
  const unsigned char* lineEnd_ = nullptr;
  const unsigned char* lineStop_ = nullptr;
  bool lineMayHoldTab_ = false;
  // The line's marks: bit bitsAt_ of marks_ stands for its first byte.
  const InsideUnits* marks_ = &inside_;
  int bitsAt_ = 0;
  InsideUnits inside_;
  NotationFinder finder_;
  std::unique_ptr<NotationAhead> ahead_;

  // The long line in hand, if any: the bytes from partBase_ on (the part
  // handed out last and those not yet settled), how many of them are
  // handed out, and the marks of the last part, from bit kPartPad on. The
  // bits before it lie inside no unit, so that a search back from within
  // the part stops there.
  static constexpr int kPartPad = 64;
  const std::size_t longest_;
  std::unique_ptr<UnitsInParts> parts_;
  bool inLongLine_ = false;
  bool lineEnded_ = false;  // its end has been read
  int lineEndBytes_ = 0;    // 1: it ends in a line end, 0: in the input's end
  std::int64_t lineLength_ = 0;  // of the bytes read, without the line end
  std::string partBytes_;
  std::int64_t partBase_ = 0;
  std::int64_t handed_ = 0;
  bool handedPart_ = false;
  bool partEndsLine_ = false;
  InsideUnits partMarks_;
};

// Shift-JIS text for the line machine (wrap/line_machine.h): a character is
// a lead byte with its trail, two columns, or any other byte, one column;
// the buffer holds the bytes themselves, one a column, with their kinds.
// With kNotation, the input comes one line a block from `notation`, and no
// break falls inside a unit that fits the width; without, `notation` is
// null and the wrapper is the plain one, compiled as if it were not there.
template <bool kNotation>
class ShiftJisText final : public LineMachine<ShiftJisText<kNotation>> {
 public:
  ShiftJisText(platform::TextInput& input, platform::TextOutput& output,
               const WrapSettings& settings, LineBuffer& buffer, NotationLines* notation)
      : Machine(output, settings),
        input_(input),
        text_(buffer.text),
        kind_(buffer.kind),
        notation_(notation) {}

 private:
  using Machine = LineMachine<ShiftJisText>;
  friend Machine;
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
    if constexpr (kNotation) notation_->buffer[at] = 0;
  }
  void storeSpaces(int from, int to) {
    const auto count = static_cast<std::size_t>(to - from);
    std::memset(text_ + from, kSpace, count);
    std::memset(kind_ + from, kSingle, count);
    // No unit holds a TAB.
    if constexpr (kNotation) std::memset(notation_->buffer + from, 0, count);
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
    if constexpr (kNotation) notation_->buffer[at] = notation_->marksFrom(origin).contains(0);
  }
  const std::uint8_t* bufferMarks() const {
    if constexpr (kNotation) return notation_->buffer;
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

  // The in-block path.
  InBlockScan scanInBlock(const unsigned char* line);
  LineInBlock<kNotation> lineInBlock(const unsigned char* line) {
    return LineInBlock<kNotation>(
        line, width_, kNotation ? notation_->marksFrom(line) : InsideUnits::View());
  }
  // One byte a column.
  static int bytesBefore(const unsigned char* /*line*/, int column) { return column; }

  platform::TextInput& input_;
  Byte* const text_;
  ByteKind* const kind_;
  NotationLines* const notation_;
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
    if constexpr (kNotation) moveChunk(notation_->buffer, from);
    return;
  }
  const auto n = static_cast<std::size_t>(count);
  std::memmove(text_, text_ + from, n);
  std::memmove(kind_, kind_ + from, n);
  if constexpr (kNotation) std::memmove(notation_->buffer, notation_->buffer + from, n);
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
InBlockScan ShiftJisText<kNotation>::scanInBlock(const unsigned char* line) {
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
  // Made only for a run that asks for it: the buffer of marks is as large
  // as the line buffer.
  const auto notation =
      std::make_unique<NotationLines>(input, clampWidth(settings.lineWidth), longestWhole);
  if (markers > 0) notation->markAhead(from, markers, partShift);
  ShiftJisText<true>(input, output, settings, buffer, notation.get()).run();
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
    ShiftJisText<false>(input, output, settings, buffer, nullptr).run();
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
