#include "support/wrap_invariants.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <utility>
#include <vector>

#include "wrap/char_classes.h"

namespace kestrune::testing {
namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;
constexpr std::uint16_t kFullWidthSpace = 0x8140;

// One character as the wrapper sees it: a lead byte takes whatever byte
// follows as its trail. A lead byte with nothing after it (the input ended)
// is a two-byte character of one byte whose trail counts as 0.
struct Char {
  std::uint16_t code = 0;
  bool wide = false;
  int bytes = 1;

  bool isSingle(unsigned char byte) const { return !wide && code == byte; }
  bool isLineEnd() const { return isSingle(kLf) || isSingle(kCr); }
  bool operator==(const Char& other) const {
    return code == other.code && wide == other.wide && bytes == other.bytes;
  }
};

std::vector<Char> parse(std::string_view bytes) {
  std::vector<Char> chars;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    Char c;
    if (isLeadByte(byte)) {
      c.wide = true;
      if (i + 1 < bytes.size()) {
        c.code = static_cast<std::uint16_t>(
            byte << 8 | static_cast<unsigned char>(bytes[i + 1]));
        c.bytes = 2;
      } else {
        c.code = static_cast<std::uint16_t>(byte << 8);
      }
    } else {
      c.code = byte;
    }
    chars.push_back(c);
    i += static_cast<std::size_t>(c.bytes);
  }
  return chars;
}

struct Line {
  std::vector<Char> chars;
  std::string bytes;
  int columns = 0;
};

// Splits binary-mode output at the LFs that stand at character starts. An
// LF after a lead byte is that lead's trail, except as the very last byte:
// every line ends in an LF, so there the lead byte stood alone, which the
// wrapper writes only when the input ended right after it.
bool splitLines(std::string_view out, std::vector<Line>& lines) {
  Line line;
  for (std::size_t i = 0; i < out.size();) {
    const auto byte = static_cast<unsigned char>(out[i]);
    if (byte == kLf) {
      lines.push_back(std::move(line));
      line = Line{};
      ++i;
      continue;
    }
    Char c;
    c.code = byte;
    if (isLeadByte(byte)) {
      c.wide = true;
      const bool loneLead =
          i + 1 == out.size() ||
          (i + 2 == out.size() && static_cast<unsigned char>(out[i + 1]) == kLf);
      if (loneLead) {
        c.code = static_cast<std::uint16_t>(byte << 8);
      } else {
        c.code = static_cast<std::uint16_t>(
            byte << 8 | static_cast<unsigned char>(out[i + 1]));
        c.bytes = 2;
      }
    }
    line.chars.push_back(c);
    line.bytes.append(out.substr(i, static_cast<std::size_t>(c.bytes)));
    line.columns += c.bytes;
    i += static_cast<std::size_t>(c.bytes);
  }
  return line.chars.empty();  // else the last line has no line end
}

bool isStartForbidden(const Char& c) {
  return c.wide ? isInWideSet(lineStartForbiddenWide, c.code)
                : isInNarrowSet(lineStartForbiddenNarrow, c.code);
}

bool isEndForbidden(const Char& c) {
  return c.wide ? isInWideSet(lineEndForbiddenWide, c.code)
                : isInNarrowSet(lineEndForbiddenNarrow, c.code);
}

bool isFullWidthWord(const Char& c) {
  return c.wide && (isFullWidthLetter(c.code) || isFullWidthDigit(c.code));
}

bool isBreakForbidden(const Char& before, const Char& after,
                      const WrapSettings& s) {
  if (isStartForbidden(after) || isEndForbidden(before)) return true;
  if (s.keepHalfWidthWords != 0 && !before.wide && !after.wide &&
      isHalfWidthAlnum(before.code) && isHalfWidthAlnum(after.code)) {
    return true;
  }
  if (s.keepFullWidthWords != 0) {
    return isFullWidthWord(before) && isFullWidthWord(after);
  }
  return s.keepFullWidthDigits != 0 && before.wide && after.wide &&
         isFullWidthDigit(before.code) && isFullWidthDigit(after.code);
}

// True when the wrapper may have written `line` as a run without a break
// point: the buffer held more than W columns and every character boundary
// at columns 1..W was forbidden. Such a line is at least W columns long (at
// most one unwritten byte followed it: a line end, a lead byte waiting for
// its trail, or a deferred TAB). At exactly W columns the boundary at W lay
// before that byte, which is never line-start-forbidden, so the line's last
// character must be line-end-forbidden.
bool hasNoBreakPoint(const Line& line, int width, const WrapSettings& s) {
  if (line.columns < width) return false;
  int column = 0;
  for (std::size_t j = 0; j < line.chars.size(); ++j) {
    if (j > 0 && column <= width &&
        !isBreakForbidden(line.chars[j - 1], line.chars[j], s)) {
      return false;
    }
    column += line.chars[j].bytes;
  }
  return line.columns > width || isEndForbidden(line.chars.back());
}

// An input position reached by one or more alignments, and whether one of
// them reached it past dropped spaces or a consumed line end, not right at
// a break point.
struct Position {
  std::size_t at;
  bool pastBreak;
};

void addPosition(std::vector<Position>& set, std::size_t at, bool pastBreak) {
  for (Position& p : set) {
    if (p.at == at) {
      p.pastBreak = p.pastBreak || pastBreak;
      return;
    }
  }
  set.push_back({at, pastBreak});
}

class Checker {
 public:
  Checker(std::string_view input, std::string_view output,
          const WrapSettings& settings, const WrapChecks& checks)
      : output_(output),
        settings_(settings),
        width_(settings.lineWidth),
        inputBytes_(input),
        input_(parse(input)),
        tabs_(input.find(static_cast<char>(kTab)) != std::string_view::npos),
        wellFormed_(isWellFormedShiftJis(input)),
        lineRules_(checks.lineRules && !tabs_),
        reference_(checks.reference && !tabs_) {}

  std::string run() {
    if (!splitLines(output_, lines_)) return "the output does not end in a line end";
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      if (std::string failure = checkLine(k); !failure.empty()) {
        return "line " + std::to_string(k + 1) + ": " + failure;
      }
    }
    return align();
  }

 private:
  std::string checkLine(std::size_t k) const {
    const Line& line = lines_[k];
    if (line.columns > width_ + 2) {
      return std::to_string(line.columns) + " columns, over W + 2";  // (a)
    }
    if (line.columns > width_ && !hasNoBreakPoint(line, width_, settings_)) {
      return std::to_string(line.columns) + " columns, though a break was allowed";
    }
    for (const Char& c : line.chars) {
      if (c.isSingle(kTab)) return "a TAB byte was written";  // (c)
      if (wellFormed_ && c.wide &&
          (c.bytes == 1 || !isTrailByte(static_cast<unsigned char>(c.code)))) {
        return "a two-byte character is split";  // (d)
      }
    }
    return "";
  }

  static bool isTrailByte(unsigned char b) {
    return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
  }

  // With TABs, expansion turns them into spaces (or nothing at the width),
  // so the half-width spaces and TABs are left out on both sides.
  bool counts(const Char& c) const {
    return !(tabs_ && (c.isSingle(kSpace) || c.isSingle(kTab)));
  }

  // Where the next line may begin in the input when `line` ended at `at`.
  // An input line end there is consumed (a break at it or a line that fits
  // takes it) unless it was never read into the line's buffer; it then ends
  // a line of its own. A line that broke at a break point (at most W
  // columns) may be followed by the spaces a dropping rule takes, and then
  // by a line end if the buffer held one. With TABs, expansion shifts the
  // columns, so a line end may always be left to the next line.
  void successors(const Line& line, std::size_t at,
                  std::vector<Position>& next) const {
    const bool lineEnd = at < text_.size() && text_[at].isLineEnd();
    // An empty line is a line end that fitted.
    if (line.chars.empty()) {
      if (lineEnd) addPosition(next, at + 1, true);
      return;
    }
    // Reading stops at a full buffer and after any line end, also one that
    // is the trail of a lead byte; a line end after that was never read
    // into the line's buffer.
    const bool stoppedBefore = line.columns == width_ + 2 || endsInTrailLineEnd(line);
    if (lineEnd) {
      if (!stoppedBefore) addPosition(next, at + 1, true);
      if (stoppedBefore || tabs_) addPosition(next, at, false);
      return;
    }
    addPosition(next, at, false);
    if (line.columns > width_ || at >= text_.size()) return;
    std::size_t dropped = 0;
    if (settings_.dropHalfWidthSpace != 0 && !tabs_ && text_[at].isSingle(kSpace)) {
      dropped = at + 1 < text_.size() && text_[at + 1].isSingle(kSpace) ? 2 : 1;
    } else if (settings_.dropFullWidthSpace != 0 && text_[at].wide &&
               text_[at].code == kFullWidthSpace) {
      dropped = 1;
    }
    if (dropped == 0) return;
    addPosition(next, at + dropped, true);
    if (at + dropped < text_.size() && text_[at + dropped].isLineEnd()) {
      addPosition(next, at + dropped + 1, true);
    }
  }

  // The line's last character is a lead byte with a line end as its trail:
  // that line end stopped the reading, as any line end does.
  static bool endsInTrailLineEnd(const Line& line) {
    if (line.chars.empty()) return false;
    const Char& last = line.chars.back();
    const auto trail = static_cast<unsigned char>(last.code);
    return last.wide && last.bytes == 2 && (trail == kLf || trail == kCr);
  }

  // The line the wrapper writes when a line starts at input character
  // `at`, worked out afresh from the rules: the buffer is the input from
  // there, up to W + 2 bytes or through the first line end (a trail byte
  // too); the break is the rightmost allowed boundary at W or left of it.
  // Without TABs only: with them the buffer holds spaces expanded at the
  // columns of an earlier line.
  std::string referenceLine(std::size_t at) const {
    const std::size_t offset = offsets_[at];
    enum Kind { kSingle, kLead, kTrail };
    std::string buffer;
    std::vector<Kind> kind;
    const std::size_t limit = static_cast<std::size_t>(width_) + 2;
    for (std::size_t i = offset; i < inputBytes_.size() && buffer.size() < limit; ++i) {
      const auto byte = static_cast<unsigned char>(inputBytes_[i]);
      const Kind k = !kind.empty() && kind.back() == kLead ? kTrail
                     : isLeadByte(byte)                    ? kLead
                                                           : kSingle;
      buffer += static_cast<char>(byte);
      kind.push_back(k);
      if (byte == kLf || byte == kCr) break;
    }
    const int length = static_cast<int>(buffer.size());
    const auto lastIsLineEnd = [&] {
      const auto b = static_cast<unsigned char>(buffer.back());
      return kind.back() == kSingle && (b == kLf || b == kCr);
    };
    if (length <= width_) {
      if (length > 0 && lastIsLineEnd()) buffer.pop_back();
      return buffer;
    }
    const auto charAt = [&](int p) {
      Char c;
      c.code = static_cast<unsigned char>(buffer[static_cast<std::size_t>(p)]);
      if (kind[static_cast<std::size_t>(p)] == kLead) {
        c.wide = true;
        const bool trail = p + 1 < length;
        c.code = static_cast<std::uint16_t>(
            c.code << 8 | (trail ? static_cast<unsigned char>(buffer[static_cast<std::size_t>(p) + 1]) : 0));
        c.bytes = trail ? 2 : 1;
      }
      return c;
    };
    int p = width_;
    if (kind[static_cast<std::size_t>(p) - 1] == kLead) --p;
    while (p > 0) {
      const int q = kind[static_cast<std::size_t>(p) - 1] == kTrail ? p - 2 : p - 1;
      if (!isBreakForbidden(charAt(q), charAt(p), settings_)) return buffer.substr(0, static_cast<std::size_t>(p));
      p = q;
    }
    if (lastIsLineEnd() || kind.back() == kLead) buffer.pop_back();
    return buffer;
  }

  bool matches(const std::vector<Char>& line, std::size_t at) const {
    if (at + line.size() > text_.size()) return false;
    return std::equal(line.begin(), line.end(), text_.begin() + static_cast<std::ptrdiff_t>(at));
  }

  // (b) and the line rules: walks the output lines along the input, keeping
  // every input position that some reading of the breaks allows.
  std::string align() {
    for (const Char& c : input_) {
      if (counts(c)) text_.push_back(c);
    }
    // Without TABs nothing is left out, so text_ is input_ and a position
    // in it has a byte offset in the input.
    std::size_t offset = 0;
    for (const Char& c : input_) {
      offsets_.push_back(offset);
      offset += static_cast<std::size_t>(c.bytes);
    }
    offsets_.push_back(offset);
    std::vector<Position> starts{{0, false}};
    std::vector<Position> ends;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      const Line& line = lines_[k];
      std::vector<Char> chars;
      for (const Char& c : line.chars) {
        if (counts(c)) chars.push_back(c);
      }
      ends.clear();
      bool startPastBreak = false;
      for (const Position& s : starts) {
        if (!matches(chars, s.at)) continue;
        addPosition(ends, s.at + chars.size(), false);
        startPastBreak = startPastBreak || s.pastBreak;
      }
      if (ends.empty()) {
        return "line " + std::to_string(k + 1) +
               ": its text is not the input's next text (lost, invented or moved)";
      }
      bool endsAtLineEnd = endsInTrailLineEnd(line);
      for (const Position& e : ends) {
        endsAtLineEnd = endsAtLineEnd || e.at == text_.size() || text_[e.at].isLineEnd();
      }
      if (lineRules_ && !line.chars.empty()) {
        const bool afterBreakPoint =
            k > 0 && !startPastBreak && !endsInTrailLineEnd(lines_[k - 1]) &&
            !hasNoBreakPoint(lines_[k - 1], width_, settings_);
        if (isStartForbidden(line.chars.front()) && afterBreakPoint) {
          return "line " + std::to_string(k + 1) +
                 " begins with a line-start-forbidden character after a break";
        }
        if (isEndForbidden(line.chars.back()) && !endsAtLineEnd &&
            !hasNoBreakPoint(line, width_, settings_)) {
          return "line " + std::to_string(k + 1) +
                 " ends with a line-end-forbidden character at a break";
        }
      }
      if (reference_) {
        // Of the readings that fit the text, keep those in which the line
        // is exactly the one the rules make from where it starts.
        ends.clear();
        for (const Position& s : starts) {
          if (matches(chars, s.at) && referenceLine(s.at) == line.bytes) {
            addPosition(ends, s.at + chars.size(), false);
          }
        }
        if (ends.empty()) {
          return "line " + std::to_string(k + 1) + ": broken at another place than the rules choose";
        }
      }
      starts.clear();
      for (const Position& e : ends) successors(line, e.at, starts);
    }
    for (const Position& s : starts) {
      if (s.at == text_.size()) return "";
    }
    if (lines_.empty() && text_.empty()) return "";
    return "the lines do not account for all of the input";
  }

  std::string_view output_;
  const WrapSettings& settings_;
  const int width_;
  const std::string_view inputBytes_;
  const std::vector<Char> input_;
  const bool tabs_;
  const bool wellFormed_;
  const bool lineRules_;
  const bool reference_;
  std::vector<Line> lines_;
  std::vector<Char> text_;  // the input characters that take part in (b)
  std::vector<std::size_t> offsets_;  // of each character of input_, and the end
};

}  // namespace

std::string textModeBytes(std::string_view raw) {
  std::string out;
  for (const char c : raw) {
    if (c == '\x1A') break;
    if (c != '\r') out += c;
  }
  return out;
}

bool isWellFormedShiftJis(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (!isLeadByte(static_cast<unsigned char>(bytes[i]))) continue;
    if (i + 1 == bytes.size()) return false;
    const auto trail = static_cast<unsigned char>(bytes[++i]);
    if (!((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC))) {
      return false;
    }
  }
  return true;
}

std::string checkWrappedText(std::string_view input, std::string_view output,
                             const WrapSettings& settings, const WrapChecks& checks) {
  return Checker(input, output, settings, checks).run();
}

}  // namespace kestrune::testing
