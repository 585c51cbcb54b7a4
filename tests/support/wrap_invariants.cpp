#include "support/wrap_invariants.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "wrap/char_classes.h"
#include "wrap/notation.h"

namespace kestrune::testing {
namespace {

constexpr unsigned char kTab = 0x09;
constexpr unsigned char kLf = 0x0A;
constexpr unsigned char kCr = 0x0D;
constexpr unsigned char kSpace = 0x20;
constexpr std::uint16_t kFullWidthSpace = 0x8140;

// The bytes that may follow a lead byte as its trail. Written out here, not
// taken from the wrapper, so that the two readings are made apart.
constexpr bool isTrailByte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

// One character as the wrapper reads it: a lead byte with the trail byte
// after it, or one byte alone. A lead byte that no trail byte follows (the
// next byte can be no trail, or the text ends) is a character of its own,
// one column wide, in no set of the line-breaking rules. No line end and no
// TAB is ever part of a two-byte character.
struct Char {
  std::uint16_t code = 0;  // the byte, or lead * 256 + trail
  int bytes = 1;

  bool wide() const { return bytes == 2; }
  unsigned char firstByte() const {
    return static_cast<unsigned char>(wide() ? code >> 8 : code);
  }
  bool isLoneLead() const { return !wide() && isLeadByte(firstByte()); }
  bool isSingle(unsigned char byte) const { return !wide() && code == byte; }
  bool isLineEnd() const { return isSingle(kLf) || isSingle(kCr); }
  void appendTo(std::string& out) const {
    if (wide()) out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
  }
};

std::vector<Char> parse(std::string_view bytes) {
  std::vector<Char> chars;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    Char c;
    c.code = byte;
    if (isLeadByte(byte) && i + 1 < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1]);
      if (isTrailByte(next)) {
        c.code = static_cast<std::uint16_t>(byte << 8 | next);
        c.bytes = 2;
      }
    }
    chars.push_back(c);
    i += static_cast<std::size_t>(c.bytes);
  }
  return chars;
}

// An output line, with its characters as the line alone reads them. That
// is how the input reads them too, except after a TAB that turned into the
// break at column W right after a lead byte alone: the byte after the TAB
// then follows the lead byte in the line and reads as its trail. Where that
// matters (with TABs), the checks read the line as the input has it.
struct Line {
  std::vector<Char> chars;
  std::string bytes;
  int columns = 0;
};

// Splits binary-mode output at its LFs. An LF is never a trail byte, so
// every LF ends a line, and a lead byte right before one stood alone.
bool splitLines(std::string_view out, std::vector<Line>& lines) {
  std::size_t from = 0;
  for (std::size_t lf = out.find(static_cast<char>(kLf)); lf != std::string_view::npos;
       from = lf + 1, lf = out.find(static_cast<char>(kLf), from)) {
    Line line;
    line.bytes = std::string(out.substr(from, lf - from));
    line.chars = parse(line.bytes);
    line.columns = static_cast<int>(line.bytes.size());
    lines.push_back(std::move(line));
  }
  return from == out.size();  // else the last line has no line end
}

// A lone lead byte is in none of the sets below.
bool isStartForbidden(const Char& c) {
  if (c.isLoneLead()) return false;
  return c.wide() ? isInWideSet(lineStartForbiddenWide, c.code)
                  : isInNarrowSet(lineStartForbiddenNarrow, c.code);
}

bool isEndForbidden(const Char& c) {
  if (c.isLoneLead()) return false;
  return c.wide() ? isInWideSet(lineEndForbiddenWide, c.code)
                  : isInNarrowSet(lineEndForbiddenNarrow, c.code);
}

bool isHalfWidthWord(const Char& c) {
  return !c.wide() && !c.isLoneLead() && isHalfWidthAlnum(c.code);
}

bool isFullWidthWord(const Char& c) {
  return c.wide() && (isFullWidthLetter(c.code) || isFullWidthDigit(c.code));
}

bool isBreakForbidden(const Char& before, const Char& after,
                      const WrapSettings& s) {
  if (isStartForbidden(after) || isEndForbidden(before)) return true;
  if (s.keepHalfWidthWords != 0 && isHalfWidthWord(before) && isHalfWidthWord(after)) {
    return true;
  }
  if (s.keepFullWidthWords != 0) {
    return isFullWidthWord(before) && isFullWidthWord(after);
  }
  return s.keepFullWidthDigits != 0 && before.wide() && after.wide() &&
         isFullWidthDigit(before.code) && isFullWidthDigit(after.code);
}

// True when the wrapper may have written `line` as a run without a break
// point: the buffer held more than W columns and every character boundary
// at columns 1..W was forbidden. Such a line is at least W columns long (at
// most one unwritten byte followed it: a line end, a lead byte waiting at
// entry W + 1, or a deferred TAB). At exactly W columns the boundary at W lay
// before that byte, which is never line-start-forbidden, so the line's last
// character must be line-end-forbidden.
bool hasNoBreakPoint(const std::vector<Char>& chars, int columns, int width,
                     const WrapSettings& s) {
  if (columns < width) return false;
  int column = 0;
  for (std::size_t j = 0; j < chars.size(); ++j) {
    if (j > 0 && column <= width && !isBreakForbidden(chars[j - 1], chars[j], s)) {
      return false;
    }
    column += chars[j].bytes;
  }
  return columns > width || isEndForbidden(chars.back());
}

bool hasNoBreakPoint(const Line& line, int width, const WrapSettings& s) {
  return hasNoBreakPoint(line.chars, line.columns, width, s);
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
    // The line alone reads as the input does when the input is well-formed.
    for (const Char& c : line.chars) {
      if (c.isSingle(kTab)) return "a TAB byte was written";  // (c)
      if (c.isSingle(kCr)) return "a line end was written inside a line";
      if (wellFormed_ && c.isLoneLead()) return "a two-byte character is split";  // (d)
    }
    return "";
  }

  // With TABs, expansion turns them into spaces (or nothing at the width),
  // so the half-width spaces and TABs are left out on both sides.
  bool counts(const Char& c) const {
    return !(tabs_ && (c.isSingle(kSpace) || c.isSingle(kTab)));
  }

  // The line end at `at` is an empty input line: it begins the text or
  // follows another line end straight away. Only such a line end is ever
  // left over for an empty output line; every other one is taken by the
  // line that ends before it.
  bool beginsEmptyInputLine(std::size_t at) const {
    if (at >= text_.size() || !text_[at].isLineEnd()) return false;
    const std::size_t i = inputIndex_[at];
    return i == 0 || input_[i - 1].isLineEnd();
  }

  // Where the next line begins in the input when `line` ended at `at`. A
  // line end right after a line is that line's: the line fitted up to it,
  // or was cut at it, or was cut at the end of a buffer that it then
  // followed (a run without a break point, or spaces dropped up to the end
  // of the buffer); one line end only, a second one is an empty input line.
  // After a break point the spaces a dropping rule takes go, and a line end
  // right after them with them. With TABs, half-width spaces and TABs are
  // out of the count, so the line may also have been followed by blanks of
  // a line of their own (a deferred TAB, spaces kept at a break), and a
  // full-width space after it may have begun the next line after such
  // blanks.
  void successors(const Line& line, std::size_t at,
                  std::vector<Position>& next) const {
    const bool lineEnd = at < text_.size() && text_[at].isLineEnd();
    if (line.bytes.empty()) {
      if (beginsEmptyInputLine(at)) addPosition(next, at + 1, true);
      return;
    }
    if (lineEnd) {
      addPosition(next, at + 1, true);
      if (tabs_) addPosition(next, at, false);
      return;
    }
    // A line over W columns had no break point, and one that ends before
    // the end of its input line at W columns or fewer broke at one.
    std::size_t dropped = 0;
    if (line.columns <= width_ && at < text_.size()) {
      if (settings_.dropHalfWidthSpace != 0 && !tabs_ && text_[at].isSingle(kSpace)) {
        dropped = at + 1 < text_.size() && text_[at + 1].isSingle(kSpace) ? 2 : 1;
      } else if (settings_.dropFullWidthSpace != 0 && text_[at].wide() &&
                 text_[at].code == kFullWidthSpace) {
        dropped = 1;
      }
    }
    if (dropped == 0 || tabs_) addPosition(next, at, false);
    if (dropped == 0) return;
    const std::size_t after = at + dropped;
    if (tabs_) addPosition(next, after, true);
    const bool lineEndAfter = after < text_.size() && text_[after].isLineEnd();
    addPosition(next, lineEndAfter ? after + 1 : after, true);
  }

  // The line the wrapper writes when a line starts at input character
  // `at`, worked out afresh from the rules: the buffer is the input from
  // there, up to W + 2 bytes or through the first line end, where a lead
  // byte that would be entry W + 1 waits there for the next line whatever
  // follows it; the break is the rightmost allowed boundary at W or left
  // of it; without one the buffer goes out whole, less a line end or a
  // waiting lead byte. Without TABs only: with them the buffer holds spaces
  // expanded at the columns of an earlier line.
  std::string referenceLine(std::size_t at) const {
    const int lastEntry = width_ + 1;
    std::vector<Char> buffer;  // the characters held whole
    int length = 0;
    for (std::size_t i = at; i < text_.size() && length <= lastEntry; ++i) {
      const Char& c = text_[i];
      if (length == lastEntry && isLeadByte(c.firstByte())) {
        ++length;  // waits, unwritten
        break;
      }
      buffer.push_back(c);
      length += c.bytes;
      if (c.isLineEnd()) break;
    }
    std::size_t count = buffer.size();
    if (length > width_) {
      int column = 0;
      for (std::size_t j = 1; j < buffer.size(); ++j) {
        column += buffer[j - 1].bytes;
        if (column > width_) break;
        if (!isBreakForbidden(buffer[j - 1], buffer[j], settings_)) count = j;
      }
    }
    // A line end, the last character held, stands for the newline.
    if (count == buffer.size() && count > 0 && buffer.back().isLineEnd()) --count;
    std::string line;
    for (std::size_t j = 0; j < count; ++j) buffer[j].appendTo(line);
    return line;
  }

  // The bytes of `line` that take part in (b). A space byte is never part
  // of a two-byte character, so leaving the spaces out splits none.
  std::string countedBytes(const Line& line) const {
    if (!tabs_) return line.bytes;
    std::string bytes = line.bytes;
    bytes.erase(std::remove(bytes.begin(), bytes.end(), static_cast<char>(kSpace)), bytes.end());
    return bytes;
  }

  // Where the input characters whose bytes are `bytes` end when they start
  // at `at`; kNoMatch when those are not the input's next bytes or end
  // inside a character. Compared byte for byte with the input's own
  // characters, not with a reading of the line alone: a TAB that turns into
  // the break at column W leaves a lead byte alone right before the byte
  // after the TAB, which the line alone would read as its trail.
  static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);
  std::size_t matchEnd(const std::string& bytes, std::size_t at) const {
    std::size_t used = 0;
    std::string expected;
    for (; used < bytes.size(); ++at) {
      if (at >= text_.size()) return kNoMatch;
      expected.clear();
      text_[at].appendTo(expected);
      if (bytes.compare(used, expected.size(), expected) != 0) return kNoMatch;
      used += expected.size();
    }
    return at;
  }

  // Where `line` ends when it starts at `at`, for a reading of the input
  // that may have made it: its bytes are the input's next ones, and it is
  // empty exactly when that is an empty input line; else kNoMatch.
  std::size_t fitEnd(const Line& line, const std::string& bytes, std::size_t at) const {
    if (line.bytes.empty() != beginsEmptyInputLine(at)) return kNoMatch;
    return matchEnd(bytes, at);
  }

  // The characters of `line` as the input has them when the line starts at
  // `at`, where it fits: the input's characters, and the spaces left out
  // of (b) one by one.
  std::vector<Char> readAt(const Line& line, std::size_t at) const {
    std::vector<Char> chars;
    for (std::size_t used = 0; used < line.bytes.size();) {
      if (tabs_ && static_cast<unsigned char>(line.bytes[used]) == kSpace) {
        Char space;
        space.code = kSpace;
        chars.push_back(space);
        ++used;
        continue;
      }
      chars.push_back(text_[at]);
      used += static_cast<std::size_t>(text_[at++].bytes);
    }
    return chars;
  }

  // (a) for a line that starts at `at`: over W columns only when no
  // boundary at columns 1..W allowed a break.
  // With the notation rule, whether a break was allowed depends on the
  // units too: checkNotationKept judges that.
  bool keepsTheWidth(const Line& line, std::size_t at) const {
    return line.columns <= width_ || settings_.keepNotation != 0 ||
           hasNoBreakPoint(readAt(line, at), line.columns, width_, settings_);
  }

  // (b), (e) and the line rules: walks the output lines along the input,
  // keeping every input position that some reading of the breaks allows.
  std::string align() {
    for (std::size_t i = 0; i < input_.size(); ++i) {
      if (counts(input_[i])) {
        text_.push_back(input_[i]);
        inputIndex_.push_back(i);
      }
    }
    std::vector<Position> starts{{0, false}};
    std::vector<Position> ends;
    for (std::size_t k = 0; k < lines_.size(); ++k) {
      const Line& line = lines_[k];
      const std::string where = "line " + std::to_string(k + 1);
      const std::string bytes = countedBytes(line);
      // The readings in which the line's text is the input's next text: a
      // start, and where the line then ends.
      std::vector<std::pair<Position, std::size_t>> readings;
      for (const Position& s : starts) {
        const std::size_t end = fitEnd(line, bytes, s.at);
        if (end != kNoMatch) readings.push_back({s, end});
      }
      if (readings.empty()) {
        if (line.bytes.empty()) return where + ": an empty line where the input has none";
        return where + ": its text is not the input's next text (lost, invented or moved)";
      }
      const auto overTheWidth = [&](const auto& r) { return !keepsTheWidth(line, r.first.at); };
      readings.erase(std::remove_if(readings.begin(), readings.end(), overTheWidth),
                     readings.end());
      if (readings.empty()) {
        return where + ": " + std::to_string(line.columns) +
               " columns, though a break was allowed";  // (a)
      }
      ends.clear();
      bool startPastBreak = false;
      bool endsAtLineEnd = false;
      for (const auto& [s, end] : readings) {
        addPosition(ends, end, false);
        startPastBreak = startPastBreak || s.pastBreak;
        endsAtLineEnd = endsAtLineEnd || end == text_.size() || text_[end].isLineEnd();
      }
      if (lineRules_ && !line.chars.empty()) {
        const bool afterBreakPoint =
            k > 0 && !startPastBreak && !hasNoBreakPoint(lines_[k - 1], width_, settings_);
        if (isStartForbidden(line.chars.front()) && afterBreakPoint) {
          return where + " begins with a line-start-forbidden character after a break";
        }
        if (isEndForbidden(line.chars.back()) && !endsAtLineEnd &&
            !hasNoBreakPoint(line, width_, settings_)) {
          return where + " ends with a line-end-forbidden character at a break";
        }
      }
      if (reference_) {
        // Of the readings that fit the text, keep those in which the line
        // is exactly the one the rules make from where it starts.
        ends.clear();
        for (const auto& [s, end] : readings) {
          if (referenceLine(s.at) == line.bytes) addPosition(ends, end, false);
        }
        if (ends.empty()) return where + ": broken at another place than the rules choose";
      }
      starts.clear();
      for (const Position& e : ends) successors(line, e.at, starts);
    }
    for (const Position& s : starts) {
      if (s.at == text_.size()) return "";
    }
    return "the lines do not account for all of the input";
  }

  std::string_view output_;
  const WrapSettings& settings_;
  const int width_;
  const std::vector<Char> input_;
  const bool tabs_;
  const bool wellFormed_;
  const bool lineRules_;
  const bool reference_;
  std::vector<Line> lines_;
  std::vector<Char> text_;  // the input characters that take part in (b)
  std::vector<std::size_t> inputIndex_;  // of each character of text_ in input_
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
    if (i + 1 == bytes.size() || !isTrailByte(static_cast<unsigned char>(bytes[++i]))) {
      return false;
    }
  }
  return true;
}

std::string checkWrappedText(std::string_view input, std::string_view output,
                             const WrapSettings& settings, const WrapChecks& checks) {
  return Checker(input, output, settings, checks).run();
}

namespace {

// The input lines, each without its line end.
std::vector<std::string_view> inputLines(std::string_view input) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '\n' || input[i] == '\r') {
      lines.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < input.size()) lines.push_back(input.substr(start));
  return lines;
}

constexpr std::uint16_t kBar = 0x8162;          // ｜
constexpr std::uint16_t kRubyOpen = 0x8173;     // 《
constexpr std::uint16_t kRubyClose = 0x8174;    // 》
constexpr std::uint16_t kBracketOpen = 0x816D;  // ［
constexpr std::uint16_t kBracketClose = 0x816E; // ］
constexpr std::uint16_t kSharp = 0x8194;        // ＃
constexpr std::uint16_t kQuoteOpen = 0x8175;    // 「
constexpr std::uint16_t kQuoteClose = 0x8176;   // 」
constexpr std::uint16_t kAccentOpen = 0x816B;   // 〔
constexpr std::uint16_t kAccentClose = 0x816C;  // 〕
constexpr std::uint16_t kSlash = 0x815E;        // ／
constexpr std::uint16_t kBackslash = 0x815F;    // ＼
constexpr std::uint16_t kDoubleMark = 0x818D;   // ″
constexpr std::uint16_t kReferenceMark = 0x81A6;  // ※

bool isBaseCode(std::uint16_t code) {
  return isKanji(code) || code == 0x8158 || code == 0x8159 || code == 0x8396;
}

// The notation units of one input line, as the manual page describes them,
// read a character at a time: a model of its own, apart from the wrapper's
// search, so that a fault there shows against it.
std::vector<NotationUnit> modelUnits(std::string_view line, int width) {
  const std::vector<Char> chars = parse(line);
  std::vector<int> at(chars.size() + 1, 0);  // the byte where each begins
  for (std::size_t i = 0; i < chars.size(); ++i) at[i + 1] = at[i] + chars[i].bytes;
  const auto code = [&chars](std::size_t i) -> std::uint16_t {
    return i < chars.size() ? chars[i].code : 0;
  };
  const auto noTab = [&chars](std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      if (chars[i].isSingle(kTab)) return false;
    }
    return true;
  };
  // The first `close` after `from`, or npos.
  const auto first = [&](std::size_t from, std::uint16_t close) {
    for (std::size_t i = from; i < chars.size(); ++i) {
      if (code(i) == close) return i;
    }
    return std::string_view::npos;
  };
  // The `close` that pairs with the `open` just before `from`, or npos.
  const auto pairing = [&](std::size_t from, std::size_t to, std::uint16_t open,
                           std::uint16_t close) {
    int depth = 1;
    for (std::size_t i = from; i < to; ++i) {
      if (code(i) == open) ++depth;
      if (code(i) == close && --depth == 0) return i;
    }
    return std::string_view::npos;
  };
  std::vector<NotationUnit> units;
  std::ptrdiff_t bar = -1;
  std::size_t known = 0;
  for (std::size_t i = 0; i < chars.size();) {
    const std::uint16_t c = code(i);
    std::size_t begin = i;
    std::size_t last = std::string_view::npos;  // the unit's last character
    if (c == kBar) {
      bar = static_cast<std::ptrdiff_t>(i);
    } else if (c == kRubyOpen) {
      const std::ptrdiff_t taken = bar;
      bar = -1;
      if (taken >= 0) {
        begin = static_cast<std::size_t>(taken);
      } else {
        while (begin > known && chars[begin - 1].wide() && isBaseCode(code(begin - 1))) --begin;
      }
      last = first(i + 1, kRubyClose);
    } else if (c == kBracketOpen && code(i + 1) == kSharp) {
      last = pairing(i + 1, chars.size(), kBracketOpen, kBracketClose);
      if (last != std::string_view::npos && code(i + 2) == kQuoteOpen) {
        const std::size_t quoteEnd = pairing(i + 3, last, kQuoteOpen, kQuoteClose);
        if (quoteEnd != std::string_view::npos && quoteEnd > i + 3) {
          const std::string_view named = line.substr(
              static_cast<std::size_t>(at[i + 3]), static_cast<std::size_t>(at[quoteEnd] - at[i + 3]));
          // The named text must end right before the annotation, in whole
          // characters.
          for (std::size_t j = i; j-- > 0;) {
            const int length = at[i] - at[j];
            if (length > static_cast<int>(named.size())) break;
            if (length == static_cast<int>(named.size()) &&
                line.substr(static_cast<std::size_t>(at[j]), named.size()) == named) {
              begin = j;
            }
          }
        }
      }
      if (begin == i && i > 0 && code(i - 1) == kReferenceMark) begin = i - 1;
    } else if (c == kAccentOpen) {
      last = first(i + 1, kAccentClose);
    } else if (c == kSlash) {
      if (code(i + 1) == kBackslash) {
        last = i + 1;
      } else if (code(i + 1) == kDoubleMark && code(i + 2) == kBackslash) {
        last = i + 2;
      }
    } else {
      // ［ without ＃ is looked at and passed; a closing mark is text.
      if (c == kBracketOpen) known = i + 1;
      ++i;
      continue;
    }
    if (last != std::string_view::npos && noTab(begin, last + 1) &&
        at[last + 1] - at[begin] <= width) {
      units.push_back(NotationUnit{at[begin], at[last + 1]});
      known = i = last + 1;
    } else {
      known = ++i;
    }
  }
  return units;
}

}  // namespace

bool hasNotationUnits(std::string_view input, int width) {
  for (std::string_view line : inputLines(input)) {
    if (!modelUnits(line, width).empty()) return true;
  }
  return false;
}

std::string checkNotationKept(std::string_view input, std::string_view output,
                              const WrapSettings& settings) {
  const int width = settings.lineWidth;
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\n') {
      out.push_back(output.substr(start, i - start));
      start = i + 1;
    }
  }
  std::size_t k = 0;
  for (std::string_view line : inputLines(input)) {
    // The output lines that make up this input line, and where each ends.
    std::vector<std::pair<std::size_t, std::size_t>> ends;  // end, columns
    std::vector<std::size_t> starts;  // where each begins, past dropped spaces
    std::size_t at = 0;
    do {
      if (k == out.size()) return "the output ends before the input";
      if (line.substr(at, out[k].size()) != out[k]) {
        return "output line " + std::to_string(k + 1) + " is not the input's next text";
      }
      starts.push_back(at);
      at += out[k].size();
      ends.push_back({at, out[k].size()});
      // Spaces right after a break point go; a line over the width had none.
      if (at < line.size() && out[k].size() <= static_cast<std::size_t>(width)) {
        if (settings.dropHalfWidthSpace != 0 && line[at] == ' ') {
          at += at + 1 < line.size() && line[at + 1] == ' ' ? 2 : 1;
        } else if (settings.dropFullWidthSpace != 0 && line.substr(at, 2) == "\x81\x40") {
          at += 2;
        }
      }
      ++k;
    } while (at < line.size());
    const std::vector<NotationUnit> units = modelUnits(line, width);
    const auto insideUnit = [&units](std::size_t offset) {
      for (const NotationUnit& u : units) {
        if (offset > static_cast<std::size_t>(u.begin) && offset < static_cast<std::size_t>(u.end)) {
          return true;
        }
      }
      return false;
    };
    // A line over the width: no boundary at columns 1..W allowed a break,
    // by the rules or by the units.
    for (std::size_t j = 0; j < ends.size(); ++j) {
      const std::size_t lineStart = starts[j];
      if (ends[j].second > static_cast<std::size_t>(width)) {
        const std::vector<Char> chars =
            parse(line.substr(lineStart, ends[j].first - lineStart));
        std::size_t column = chars[0].bytes;
        for (std::size_t c = 1; c < chars.size() && column <= static_cast<std::size_t>(width);
             column += chars[c].bytes, ++c) {
          if (!isBreakForbidden(chars[c - 1], chars[c], settings) &&
              !insideUnit(lineStart + column)) {
            return "output line " + std::to_string(k - ends.size() + j + 1) +
                   " is over the width, though a break was allowed";
          }
        }
      }
    }
    for (const NotationUnit& u : units) {
      for (std::size_t j = 0; j + 1 < ends.size(); ++j) {
        const std::size_t cut = ends[j].first;
        if (cut > static_cast<std::size_t>(u.begin) &&
            cut < static_cast<std::size_t>(u.end) &&
            ends[j].second <= static_cast<std::size_t>(width)) {
          return "output line " + std::to_string(k - ends.size() + j + 1) +
                 " ends inside a notation unit that fits the width: " +
                 std::string(line.substr(static_cast<std::size_t>(u.begin),
                                         static_cast<std::size_t>(u.end - u.begin)));
        }
      }
    }
  }
  if (k != out.size()) return "the output has lines beyond the input";
  return "";
}

}  // namespace kestrune::testing
