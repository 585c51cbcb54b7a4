// The input for a wrapper that keeps notation units whole, in blocks that
// end at a line end, with the marks of the bytes that lie inside a unit
// that fits the width (wrap/notation.h). The units of a line are found on
// the whole line, so a line that straddles the stream's blocks is put
// together (LineBlocks), and one too long to hold whole is taken in parts
// (UnitsInParts), each handed out as a block of its own once the units of
// its bytes are known, with the line end after its last one. Internal to
// wrap/.
//
// The encoding comes in as `Encoding`, which says how the finder of units
// reads a line's bytes: the Shift-JIS finder looks at them as they are, a
// UTF-8 line through a stand-in in Shift-JIS. It offers:
//
//   static constexpr bool kManyLinesABlock
//       blocks hold as many whole lines as the read block does, else one
//   static constexpr bool kFindsFileBytes
//       the finder reads the line's own bytes, so threads that read the
//       file themselves can mark its lines ahead (NotationAhead)
//   NotationFinder::LineFound markLine(text, width, inside)
//       as NotationFinder::findInsideLine: marks, in `inside`, the units of
//       the line `text` begins with, where they lie in its bytes
//
//   A long line, at offsets from its first byte:
//   void startLongLine()        forgets the last long line
//   void readLongLine(held, heldFrom, fresh, ended, parts)
//                               the line's bytes have grown by their last
//                               `fresh`: `held` are those from `heldFrom`
//                               on, without the line end, and `ended` says
//                               no more come; appends what the finder is
//                               to read of them to `parts`
//   int64 settledBytes(settled) the end of the characters whose finder
//                               text begins before `settled`, an offset
//                               `parts` returned, among those read
//   void markPart(units, from, to, pad, marks)
//                               marks in `marks` the bytes [from, to) that
//                               lie inside one of `units` (as `parts` has
//                               them), byte `from` at bit `pad`
//   void handedOut(to)          the bytes before `to` are handed out
#ifndef KESTRUNE_WRAP_NOTATION_LINES_H_
#define KESTRUNE_WRAP_NOTATION_LINES_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/text_stream.h"
#include "wrap/char_classes.h"
#include "wrap/line_blocks.h"
#include "wrap/notation.h"
#include "wrap/notation_ahead.h"

namespace kestrune::wrapping {

template <typename Encoding>
class NotationLines {
 public:
  // A line longer than `longest` bytes is taken in parts; `encoding` is
  // made of `args`.
  template <typename... Args>
  NotationLines(platform::TextInput& input, int width, std::size_t longest, Args&&... args)
      : blocks_(input), width_(width), longest_(longest), encoding_(std::forward<Args>(args)...) {}

  // Has `threads` threads mark the lines ahead, reading the file from
  // `from` on in parts of 2^partShift bytes; before anything is taken.
  void markAhead(std::uint64_t from, int threads, int partShift) {
    static_assert(Encoding::kFindsFileBytes, "the threads mark the file's own bytes");
    ahead_ = std::make_unique<NotationAhead>(blocks_.input(), from, width_, partShift);
    if (!ahead_->start(threads)) ahead_.reset();
  }

  // The next block of whole lines, each with its line end (the last one's
  // missing at the end of the input), or a part of a long line; "" at the
  // end of the input.
  std::string_view take() {
    const bool handedPart = handedPart_;
    const bool previousWasPart = previousWasPart_;
    const std::size_t previousPartSize = previousPartSize_;
    previousWasPart_ = handedPart_;
    if (handedPart_) {
      std::swap(partMarks_, previousPartMarks_);
      previousPartSize_ = partSize_;
    }
    handedPart_ = false;
    std::string_view block;
    if (inLongLine_) {
      block = nextPart();
    } else {
      block = blocks_.next(Encoding::kManyLinesABlock, longest_);
      if (blocks_.lineGoesOn()) {
        startLongLine(block);
        block = nextPart();
      }
    }
    if (block.empty()) {
      // The block taken last stays in hand with its marks: a reader that
      // settles a character once it has seen the next learns only here
      // that a line without a line end has none.
      if (handedPart) std::swap(partMarks_, previousPartMarks_);
      handedPart_ = handedPart;
      previousWasPart_ = previousWasPart;
      previousPartSize_ = previousPartSize;
      return block;
    }
    blockOffset_ += static_cast<std::uint64_t>(blockEnd_ - blockStart_);
    blockStart_ = reinterpret_cast<const unsigned char*>(block.data());
    blockEnd_ = blockStart_ + block.size();
    lineStart_ = lineStop_ = blockStart_;
    if (handedPart_) {
      setLine(blockStart_, static_cast<int>(block.size()) - (partEndsLine_ ? 1 : 0), true);
      lineStop_ = blockEnd_;
      marks_ = &partMarks_;
      bitsAt_ = kPartPad;
    }
    if (!block.empty()) ++blocksTaken_;
    if constexpr (Encoding::kFindsFileBytes) {
      if (ahead_) ahead_->passed(blockOffset_);
    }
    return block;
  }

  // The marks of the line from `at`, a byte of the block taken last, not
  // before the line that holds the byte asked for before in the block. A
  // line's units are found when a mark of it is first asked for: most
  // lines are written whole, or cut where they lie without a look at a
  // mark.
  InsideUnits::View marksFrom(const unsigned char* at) {
    if (at >= lineStop_) markLineOf(at);
    return marks_->from(static_cast<int>(at - lineStart_) + bitsAt_);
  }

  // Whether byte `at` of the `block`th block taken (counted from 1) lies
  // inside a unit, for a reader that asks only once it has read on: of the
  // block taken last, or of the one before when that was a part of a long
  // line. A byte of no block in hand (the input has ended) lies in none.
  bool insideAt(std::size_t at, std::uint32_t block) {
    if (block + 1 == blocksTaken_ && previousWasPart_) {
      return at < previousPartSize_ && previousPartMarks_.from(kPartPad).contains(static_cast<int>(at));
    }
    return at < static_cast<std::size_t>(blockEnd_ - blockStart_) &&
           marksFrom(blockStart_ + at).contains(0);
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

 private:
  // Finds the line that holds `at` and its marks. The line begins after the
  // last line end before `at`, which the wrapper has mostly just passed, and
  // no earlier than where the last line found ends.
  void markLineOf(const unsigned char* at) {
    const unsigned char* start = at;
    while (start > lineStop_ && !isLineEnd(start[-1])) --start;
    if constexpr (Encoding::kFindsFileBytes) {
      if (ahead_ && markedAhead(start)) return;
    }
    const NotationFinder::LineFound found = encoding_.markLine(
        std::string_view(reinterpret_cast<const char*>(start),
                         static_cast<std::size_t>(blockEnd_ - start)),
        width_, inside_);
    setLine(start, found.length, found.mayHoldTab);
    marks_ = &inside_;
    bitsAt_ = 0;
  }

  // Takes the marks of the line at `start` from the threads, when they
  // have them.
  bool markedAhead(const unsigned char* start) {
    NotationAhead::MarkedLine marked;
    if (!ahead_->find(blockOffset_ + static_cast<std::uint64_t>(start - blockStart_), marked)) {
      return false;
    }
    // The threads read the file again, and one changed meanwhile may hold
    // other bytes than they read: where their line does not end at a line
    // end here, this stream goes on alone.
    const unsigned char* const end = start + marked.length;
    if (end <= blockEnd_ && (end == blockEnd_ || isLineEnd(*end))) {
      setLine(start, marked.length, marked.mayHoldTab);
      marks_ = marked.marks;
      bitsAt_ = marked.bitsAt;
      return true;
    }
    ahead_.reset();
    return false;
  }

  // The first bytes of a long line, as the blocks gave them.
  void startLongLine(std::string_view first) {
    if (!parts_) parts_ = std::make_unique<UnitsInParts>(width_);
    parts_->startLine();
    encoding_.startLongLine();
    partBytes_.clear();
    partBase_ = handed_ = 0;
    lineLength_ = 0;
    lineEnded_ = false;
    lineEndBytes_ = 0;
    inLongLine_ = true;
    append(first, first);
  }

  // The line's next bytes, `piece`, of which `body` leaves out the line end.
  void append(std::string_view piece, std::string_view body) {
    partBytes_.append(piece.data(), piece.size());
    lineLength_ += static_cast<std::int64_t>(body.size());
    encoding_.readLongLine(
        std::string_view(partBytes_.data(), static_cast<std::size_t>(lineLength_ - partBase_)),
        partBase_, body.size(), lineEnded_, *parts_);
  }

  // The next part of the long line: the bytes settled since the last part,
  // marked; with the last, the line end. "" when the line ended with the
  // input and all of it is handed out.
  std::string_view nextPart() {
    partBytes_.erase(0, static_cast<std::size_t>(handed_ - partBase_));
    partBase_ = handed_;
    for (;;) {
      const std::int64_t to = encoding_.settledBytes(parts_->settle(lineEnded_));
      const bool last = lineEnded_ && to == lineLength_;
      if (to > handed_ || (last && lineEndBytes_ != 0)) {
        auto count = static_cast<std::size_t>(to - handed_);
        partEndsLine_ = last && lineEndBytes_ != 0;
        if (last) {
          count += static_cast<std::size_t>(lineEndBytes_);
          inLongLine_ = false;
        }
        markPart(to, count);
        encoding_.handedOut(to);
        const std::string_view part(partBytes_.data() + (handed_ - partBase_), count);
        handed_ = to;
        handedPart_ = true;
        return part;
      }
      if (lineEnded_) {
        inLongLine_ = false;
        return {};
      }
      const LineBlocks::Piece piece = blocks_.nextPiece(Encoding::kManyLinesABlock, longest_);
      lineEnded_ = piece.endsLine;
      lineEndBytes_ = piece.lineEndBytes;
      append(piece.bytes, piece.body);
    }
  }

  // The marks of the `count` bytes from handed_ on, the part's characters
  // ending at `to`, from bit kPartPad on.
  void markPart(std::int64_t to, std::size_t count) {
    partMarks_.clear(static_cast<int>(count) + kPartPad);
    partSize_ = count;
    encoding_.markPart(parts_->units(), handed_, to, kPartPad, partMarks_);
  }

  void setLine(const unsigned char* start, int length, bool mayHoldTab) {
    lineStart_ = start;
    lineEnd_ = start + length;
    lineStop_ = lineEnd_ == blockEnd_ ? lineEnd_ : lineEnd_ + 1;
    lineMayHoldTab_ = mayHoldTab;
  }

  LineBlocks blocks_;
  const int width_;
  const std::size_t longest_;
  Encoding encoding_;
  const unsigned char* blockStart_ = nullptr;
  const unsigned char* blockEnd_ = nullptr;
  // Where the block taken last begins in the text, and how many blocks are
  // taken.
  std::uint64_t blockOffset_ = 0;
  std::uint32_t blocksTaken_ = 0;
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
  std::unique_ptr<NotationAhead> ahead_;

  // The long line in hand, if any: the bytes from partBase_ on (the part
  // handed out last and those not yet settled), how many of them are
  // handed out, and the marks of the last part, from bit kPartPad on. The
  // bits before it lie inside no unit, so that a search back from within
  // the part stops there.
  static constexpr int kPartPad = 64;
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
  std::size_t partSize_ = 0;
  InsideUnits partMarks_;
  // The part handed out before the block taken last, kept while that block
  // is read: a reader that settles a character once it has seen the next
  // one asks for the mark of a part's last character after taking on.
  bool previousWasPart_ = false;
  std::size_t previousPartSize_ = 0;
  InsideUnits previousPartMarks_;
};

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_NOTATION_LINES_H_
