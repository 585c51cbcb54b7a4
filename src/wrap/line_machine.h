// The line wrapper's machine, one for every encoding: the order in which a
// line is read, cut with the break rules (wrap/break_rules.h), written and
// its rest carried to the next, the expansion of a TAB, what a line end
// does, and the in-block path that wraps the usual line where it lies in
// the input. Internal to wrap/.
//
// The encoding comes in as `Text`, a class derived from LineMachine<Text>
// (so every call below is resolved and inlined at compile time, and the
// Shift-JIS filter pays nothing for the UTF-8 one). It says what a
// character is in its bytes, how many columns it takes, its break class and
// where a cluster ends, and it keeps the buffer of columns in its own form.
// A Text offers:
//
//   The buffer, one entry per column, for indexes below length_:
//     unsigned char probeAt(at)   the byte at `at` where it is ASCII (a line
//                                 end, a TAB, a space), else a value >= 0x80
//     bool standsAloneAt(at)      a one-column character is at `at`
//     void storeDeferredTab(at)   stores a TAB that waits at column W + 1
//     void storeSpaces(from, to)  stores the spaces of a TAB's expansion
//     void clearBuffer()          nothing is carried
//     void moveEntries(from, n)   moves n entries from `from` to the front
//     bool readRestAgain()        drops the rest to read it again where it
//                                 lies in the input; false where it cannot
//     Line bufferedLine()         the buffer's first length_ entries, as
//                                 the break rules view a line
//     void writeBuffered(n)       writes the bytes of the first n entries
//                                 and a newline
//     void writeBufferedOpen(n)   the same without the newline
//
//   Reading:
//     string_view nextBlock()     the next block of input, "" at its end
//     void onBlock()              in_ and inEnd_ hold a new block
//     bool readsAhead()           characters are held that were read past
//                                 in_ (only where the encoding needs it)
//     void skipLineEndReadAhead() as skipLineEndAfterCut, with readsAhead()
//     bool settlePending(len)     completes the two-column character left
//                                 waiting at W + 1 (pendingTail_) in front
//                                 of the next line; false when that ends
//                                 the reading
//     void fill(len)              reads characters into the buffer from
//                                 `len` on, up to a line end, the end of
//                                 the input or W + 2 columns, expanding a
//                                 TAB with expandTab; sets inputEnded_ and
//                                 pendingTail_
//
//   The in-block path:
//     InBlockScan scanInBlock(line)   looks at the first W + 2 columns of
//                                     the line at `line`
//     InBlockScan scanRestInBlock(rest, at)
//                                     the same for the line after a cut
//                                     left open for the mark at `at`, or
//                                     for only the first columns, where
//                                     they settle the mark as the whole
//                                     window would
//     LineView lineInBlock(line)      those columns, as the rules view them
//     int bytesBefore(line, column)   where `column` begins in the line's
//                                     bytes, for column up to W + 2
//     kLinesInBlock                   nothing is read ahead and a line's
//                                     cut depends on its bytes alone, so
//                                     a block's lines may be wrapped in
//                                     one loop (wrapLinesInBlock)
#ifndef KESTRUNE_WRAP_LINE_MACHINE_H_
#define KESTRUNE_WRAP_LINE_MACHINE_H_

#include <cstddef>
#include <string_view>

#include "platform/text_stream.h"
#include "wrap/break_rules.h"
#include "wrap/wrap_settings.h"

namespace kestrune::wrapping {

// What the in-block path found in the first W + 2 columns of a line.
struct InBlockScan {
  enum Kind {
    // Left to the buffer: a TAB or CR in the window, an LF at or past the
    // width, or the window not whole in the block.
    kToBuffer,
    // An LF short of the width, at `lineEnd`: the line goes out whole.
    kEndsShort,
    // W + 2 columns without a TAB or line end: the line is cut.
    kFillsWindow,
  };
  Kind kind;
  const unsigned char* lineEnd;
};

template <typename Text>
class LineMachine {
 public:
  // Wraps until the input ends.
  void run();

 protected:
  LineMachine(platform::TextOutput& output, const WrapSettings& settings)
      : output_(output),
        // The options keep both values in 2..9999; clamping keeps any other
        // record from writing past the buffer.
        width_(clampWidth(settings.lineWidth)),
        tabWidth_(clampWidth(settings.tabWidth)),
        rules_(width_, settings) {}

  // Takes the next block into in_ and inEnd_; false at the end of the
  // input.
  bool takeBlock() {
    const std::string_view block = text().nextBlock();
    if (block.empty()) return false;
    in_ = reinterpret_cast<const unsigned char*>(block.data());
    inEnd_ = in_ + block.size();
    text().onBlock();
    return true;
  }

  // Stores the expansion of a TAB met at `column` and returns the new
  // length. The TAB fills up to its stop, never past column W, so a TAB at
  // the break position turns into the break; met at W + 1 it waits,
  // unexpanded, as the last entry, beyond every break point, and is
  // expanded at the start of the next line (a TAB byte is never written).
  int expandTab(int column) {
    int stop = (column / tabWidth_ + 1) * tabWidth_;
    if (stop >= width_) stop = width_;
    if (column == width_ + 1) {
      text().storeDeferredTab(column);
      return width_ + 2;
    }
    if (stop <= column) return column;
    text().storeSpaces(column, stop);
    return stop;
  }

  platform::TextOutput& output_;
  const int width_;
  const int tabWidth_;
  const BreakRules rules_;

  // The rest of the block taken from the input.
  const unsigned char* in_ = nullptr;
  const unsigned char* inEnd_ = nullptr;

  // The entries in the buffer, and where the next line begins among them.
  int length_ = 0;
  int resumeAt_ = 0;
  // A two-column character begins at W + 1, the last entry: it is settled
  // at the start of the next line.
  bool pendingTail_ = false;
  // The input's end is sticky: no read after it can succeed.
  bool inputEnded_ = false;
  // The last line was cut at the very end of what was read for it, past
  // its last byte or dropped spaces: a line end that comes next belongs to
  // that cut, whose newline is already written.
  bool cutAtEnd_ = false;
  // A cut was left open for a mark that may hang (wrap/break_rules.h Cut):
  // the mark's entry once the rest is carried, else -1.
  int hangAt_ = -1;

 private:
  Text& text() { return static_cast<Text&>(*this); }

  // A line end that stands as a character of its own at `at`.
  bool isLineEndAt(int at) {
    return isLineEnd(text().probeAt(at)) && text().standsAloneAt(at);
  }

  void carry();
  void skipLineEndAfterCut();
  void read();
  bool wrapInBlock();
  template <bool kLevelled>
  bool wrapLinesInBlock();
  // Out of line, as the rare lines with a mark at the edge are: inlined,
  // they would take the place in wrapInBlock of the scan that every line
  // runs.
  [[gnu::noinline]] void cutOpenInBlock(const unsigned char* line, std::size_t written, int at);
  [[gnu::noinline]] void settleHangInBlock(const unsigned char* from, const unsigned char* rest,
                         const InBlockScan& scan, int at);
  bool settleHang(int at);
};

// Moves the unwritten rest of the last line to the front. A line end that
// falls exactly at the break is consumed by it.
template <typename Text>
void LineMachine<Text>::carry() {
  if (resumeAt_ < length_ && isLineEndAt(resumeAt_)) ++resumeAt_;
  const int count = length_ - resumeAt_;
  if (count == 0) {
    length_ = 0;
    text().clearBuffer();
    return;
  }
  if (text().readRestAgain()) return;
  // Only the last entry of a full buffer can be a deferred TAB.
  const bool deferredTab = text().probeAt(length_ - 1) == kTab && text().standsAloneAt(length_ - 1);
  const int moved = deferredTab ? count - 1 : count;
  if (resumeAt_ != 0) text().moveEntries(resumeAt_, moved);
  length_ = deferredTab ? expandTab(moved) : moved;
}

// A line end right after a cut is consumed by it, as one that falls inside
// the buffer at the break is; else a line cut without a break point, or
// spaces dropped up to the end of the buffer, would be followed by an empty
// line that the input did not have.
template <typename Text>
void LineMachine<Text>::skipLineEndAfterCut() {
  cutAtEnd_ = false;
  if (length_ != 0 || pendingTail_ || inputEnded_) return;
  if (text().readsAhead()) {
    text().skipLineEndReadAhead();
    return;
  }
  // Looked at in the block, without reading into the buffer, so the next
  // line can still be wrapped where it lies.
  if (in_ == inEnd_ && !takeBlock()) {
    inputEnded_ = true;
    return;
  }
  if (isLineEnd(*in_)) ++in_;
}

// Fills the buffer up to a line end, the end of the input, or W + 2
// columns: one character past the width, enough to judge a break at W.
template <typename Text>
void LineMachine<Text>::read() {
  if (inputEnded_) return;
  int length = length_;
  if (pendingTail_) {
    pendingTail_ = false;
    if (!text().settlePending(length)) {
      length_ = length;
      return;
    }
  }
  text().fill(length);
  length_ = length;
}

// The usual line, done where it lies in the input block: no byte is copied
// into the buffer, and only the few characters in front of the break are
// looked at one by one. It is taken when nothing is carried or read ahead,
// and when the first W + 2 columns lie in the block and hold no TAB and no
// line end, or end in an LF that leaves the line short of the width. Every
// other line goes through the buffer. The result is the same, byte for
// byte: read() would store exactly these columns, and what would be
// carried is read again from where it lies, with the same character
// boundaries, since every break falls at a character start. False when
// the line is left to the buffer, with nothing taken.
template <typename Text>
bool LineMachine<Text>::wrapInBlock() {
  const unsigned char* const line = in_;
  const InBlockScan scan = text().scanInBlock(line);
  if (scan.kind == InBlockScan::kToBuffer) return false;
  if (hangAt_ >= 0) {
    // A line left open by the buffer, whose rest was dropped to be read
    // again here.
    settleHangInBlock(line, line, scan, hangAt_);
    hangAt_ = -1;
    return true;
  }
  // The state is set before the line is written: the bytes written may
  // alias any field, which would be read again after them.
  if (scan.kind == InBlockScan::kEndsShort) {
    in_ = scan.lineEnd + 1;
    output_.writeLine(std::string_view(reinterpret_cast<const char*>(line),
                                       static_cast<std::size_t>(scan.lineEnd - line)));
    return true;
  }
  const Cut cut = rules_.cut(text().lineInBlock(line));
  const std::string_view written(reinterpret_cast<const char*>(line),
                                 static_cast<std::size_t>(text().bytesBefore(line, cut.written)));
  if (cut.hangAt >= 0) {
    cutOpenInBlock(line, written.size(), cut.hangAt);
    return true;
  }
  in_ = line + text().bytesBefore(line, cut.resumeAt);
  cutAtEnd_ = cut.resumeAt == width_ + 2;
  output_.writeLine(written);
  return true;
}

// Lines wrapped where they lie, as wrapInBlock() would wrap them one after
// another, for an encoding that never reads ahead; `kLevelled` as the
// rules' levelled(). The position and the state are kept in locals until
// the block's lines stop, so the line written after each cut, which may
// alias any field, does not make them read again. A cut left open for a
// hanging mark is settled as wrapInBlock() settles it, and where the rest
// is left to the buffer the run ends. False when the first line is left
// to the buffer.
template <typename Text>
template <bool kLevelled>
bool LineMachine<Text>::wrapLinesInBlock() {
  const unsigned char* line = in_;
  const unsigned char* const end = inEnd_;
  const int window = width_ + 2;
  bool wrapped = false;
  bool cutAtEnd = false;
  for (;;) {
    const InBlockScan scan = text().scanInBlock(line);
    if (scan.kind == InBlockScan::kToBuffer) break;
    wrapped = true;
    if (scan.kind == InBlockScan::kEndsShort) {
      output_.writeLine(std::string_view(reinterpret_cast<const char*>(line),
                                         static_cast<std::size_t>(scan.lineEnd - line)));
      line = scan.lineEnd + 1;
    } else {
      const Cut cut = rules_.template cutAs<kLevelled>(text().lineInBlock(line));
      const auto written = static_cast<std::size_t>(text().bytesBefore(line, cut.written));
      if (kLevelled && cut.hangAt >= 0) {
        cutOpenInBlock(line, written, cut.hangAt);
        // Left open for the buffer to settle, or settled here.
        if (hangAt_ >= 0) return true;
        line = in_;
        if (cutAtEnd_) {
          cutAtEnd = true;
          break;
        }
      } else {
        output_.writeLine(std::string_view(reinterpret_cast<const char*>(line), written));
        line += text().bytesBefore(line, cut.resumeAt);
        if (cut.resumeAt == window) {
          cutAtEnd = true;
          break;
        }
      }
    }
    if (line == end) break;
  }
  in_ = line;
  cutAtEnd_ = cutAtEnd;
  return wrapped;
}

// A cut of the line at `line` left open after `written` bytes, for the mark
// at `at` of the rest. The mark ends at W + 1 or W + 2, and the character
// after it, at the edge of the window or just past it, decides. Where the
// rest could be wrapped in the block, as the next line, it is settled here
// as it would be there; else the cut is left open for the buffer to settle,
// which expands a TAB of the rest from the rest's first column, as the
// line to be cut.
template <typename Text>
void LineMachine<Text>::cutOpenInBlock(const unsigned char* line, std::size_t written, int at) {
  const unsigned char* const rest = line + written;
  const InBlockScan restScan = text().scanRestInBlock(rest, at);
  if (restScan.kind != InBlockScan::kToBuffer) {
    settleHangInBlock(line, rest, restScan, at);
    return;
  }
  output_.write(std::string_view(reinterpret_cast<const char*>(line), written));
  hangAt_ = at;
  in_ = rest;
  cutAtEnd_ = false;
}

// Ends the line left open for the mark at `at` of `rest`, the line after an
// open cut, whose first columns `scan` looked at where they lie: the bytes
// from `from` up to the mark's end when it hangs, else up to `rest`, as the
// buffer would settle it. A rest that ends short of the width goes out
// whole after it.
template <typename Text>
void LineMachine<Text>::settleHangInBlock(const unsigned char* from, const unsigned char* rest,
                                          const InBlockScan& scan, int at) {
  const auto view = text().lineInBlock(rest);
  const int end = rules_.hangingEnd(view, at);
  const auto bytesTo = [](const unsigned char* begin, const unsigned char* to) {
    return std::string_view(reinterpret_cast<const char*>(begin),
                            static_cast<std::size_t>(to - begin));
  };
  output_.writeLine(bytesTo(from, rest + text().bytesBefore(rest, end)));
  const int resumeAt = rules_.resumeAfterBreak(view, end);
  const unsigned char* const resume = rest + text().bytesBefore(rest, resumeAt);
  if (scan.kind == InBlockScan::kEndsShort) {
    if (resume < scan.lineEnd) output_.writeLine(bytesTo(resume, scan.lineEnd));
    in_ = scan.lineEnd + 1;
    cutAtEnd_ = false;
    return;
  }
  in_ = resume;
  // A line end where the next line would begin belongs to this one: past a
  // whole window, or right after the few columns an encoding looked at.
  cutAtEnd_ = resumeAt == width_ + 2 || isLineEnd(*resume);
}

// Ends the line left open, with the mark at `at` hanging when the
// character after it may begin the next line; else the mark and what stood
// before it from the open line on begin the next one, as without hanging.
// False when the buffer is to be taken as a new line as it stands.
template <typename Text>
bool LineMachine<Text>::settleHang(int at) {
  const auto line = text().bufferedLine();
  const int end = rules_.hangingEnd(line, at);
  int resumeAt = 0;
  if (end > 0) {
    text().writeBuffered(end);
    resumeAt = end < length_ ? rules_.resumeAfterBreak(line, end) : end;
  } else {
    output_.put(kLf);
    resumeAt = rules_.resumeAfterBreak(line, 0);
    if (resumeAt == 0) return false;
  }
  resumeAt_ = resumeAt;
  cutAtEnd_ = resumeAt == length_ && !isLineEndAt(length_ - 1);
  return true;
}

template <typename Text>
void LineMachine<Text>::run() {
  const bool linesInBlock = Text::kLinesInBlock;
  const bool levelled = rules_.levelled();
  for (;;) {
    carry();
    if (cutAtEnd_) skipLineEndAfterCut();
    if (length_ == 0 && !pendingTail_ && !inputEnded_ && !text().readsAhead()) {
      // Nothing is held: the next line begins in a block, where it can be
      // wrapped as it lies, not read into the buffer first.
      if (in_ == inEnd_ && !takeBlock()) return;
      // Line after line is wrapped where it lies, without the carry and the
      // checks that would find nothing held, until one is left to the
      // buffer (read below, as it would be after the carry) or a cut's line
      // end is still to be skipped, the block is used up or characters are
      // read ahead, which take the way round.
      bool wrapped = false;
      if (linesInBlock && !levelled) {
        wrapped = wrapLinesInBlock<false>();
      } else if (linesInBlock) {
        wrapped = wrapLinesInBlock<true>();
      } else {
        while (wrapInBlock()) {
          wrapped = true;
          if (cutAtEnd_ || in_ == inEnd_ || text().readsAhead()) break;
        }
      }
      resumeAt_ = 0;  // nothing was stored, so nothing is carried
      if (wrapped && (cutAtEnd_ || in_ == inEnd_ || text().readsAhead())) continue;
    }
    // A remainder that ends in a line end is a whole line already.
    if (length_ == 0 || !isLineEndAt(length_ - 1)) read();
    if (hangAt_ >= 0) {
      const int at = hangAt_;
      hangAt_ = -1;
      if (settleHang(at)) continue;
    }

    if (length_ <= width_) {
      if (length_ == 0) return;  // reading stops short only at the end
      const int last = length_ - 1;
      text().writeBuffered(isLineEndAt(last) ? last : length_);
      resumeAt_ = length_;
      continue;
    }

    const Cut cut = rules_.cut(text().bufferedLine());
    if (cut.hangAt >= 0) {
      text().writeBufferedOpen(cut.written);
    } else {
      text().writeBuffered(cut.written);
    }
    hangAt_ = cut.hangAt;
    resumeAt_ = cut.resumeAt;
    // A cut that took a line end as its newline has nothing more to take.
    cutAtEnd_ = cut.resumeAt == length_ && !isLineEndAt(length_ - 1);
  }
}

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_LINE_MACHINE_H_
