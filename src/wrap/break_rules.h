// The rules that cut a line longer than the width, for every encoding the
// line machine (wrap/line_machine.h) reads. Internal to wrap/.
#ifndef KESTRUNE_WRAP_BREAK_RULES_H_
#define KESTRUNE_WRAP_BREAK_RULES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "wrap/char_classes.h"
#include "wrap/wrap_settings.h"

namespace kestrune::wrapping {

constexpr int kMinWidth = 2;
constexpr int kMaxWidth = 9999;

inline int clampWidth(int value) {
  return value < kMinWidth ? kMinWidth : value > kMaxWidth ? kMaxWidth : value;
}

// A TAB is only ever stored when it waits at column W + 1 for the next line;
// no TAB or line end is ever a trail. A lead byte without a trail is stored
// as kSingle, except as the last entry of a full buffer, where it waits as
// kLead for the byte that settles it.
enum ByteKind : std::uint8_t { kSingle = 0, kLead = 1, kTrail = 2 };


// A line longer than the width, cut: the bytes written before the newline
// and the index at which the next line begins. With hanging, a cut may be
// left open: `written` entries go out without a newline, and whether the
// mark at `hangAt` (counted from `resumeAt`) hangs at the end of that line
// is settled once the character after it has been read.
struct Cut {
  int written;
  int resumeAt;
  int hangAt = -1;
};

// The rules that cut a line longer than the width: where it breaks, which
// spaces go at the break, and what goes out when it cannot break. Both the
// buffer and the in-block path cut with them, so the two cannot drift apart.
// They see the line through a view, which answers from what its path knows:
// the buffer from the kinds read() stored, a line in its block by working the
// pairing out backwards. The views are template arguments, so every answer
// is inlined and neither path pays for the other's.
//
// A view offers, for indexes below length():
//   int length()                  the entries viewed, always more than W
//   unsigned char byteAt(at)      the byte at `at`
//   unsigned char byteAfter(at)   the byte at at + 1, or 0 when the view ends
//                                 at `at`; asked only for `at` up to W
//   bool beginsTwoByte(at)        a two-byte character begins at `at`
//   bool standsAlone(at)          a one-byte character is at `at`
//   int characterBefore(at)       for a character start `at`, the start of
//                                 the character just before it, or, for an
//                                 `at` inside a unit, a character start
//                                 before it that is not, with only unit
//                                 bytes between (no break falls there)
//   uint8_t breakClass(at)        for a character start `at`, at most W: its
//                                 break class (wrap/char_classes.h)
//   bool isFullWidthSpace(at)     for a character start `at`: 　 is there
//   bool insideUnit(at)           for a character start `at`: it lies inside
//                                 a notation unit that fits the width, and
//                                 is not where the unit begins
// An index is a column: a two-column character takes two entries, a lead
// and a trail, and byteAt answers for a line end, a TAB and a half-width
// space as for the byte itself.
class BreakRules {
 public:
  BreakRules(int width, const WrapSettings& settings)
      : width_(width),
        glue_(glueMask(settings)),
        dropHalfWidthSpace_(settings.dropHalfWidthSpace != 0),
        dropFullWidthSpace_(settings.dropFullWidthSpace != 0),
        levelled_(settings.lineBreak != WrapSettings::kLoose || settings.hangPunctuation != 0),
        hang_(settings.hangPunctuation != 0),
        levelGlue_(settings.lineBreak != WrapSettings::kLoose
                       ? static_cast<std::uint8_t>(glue_ | kInseparableBits)
                       : glue_),
        // Read only on the levelled path: the default one, made for every
        // stream, does not build the table.
        levelClass_(levelled_ ? levelClasses(settings.lineBreak) : LevelClasses{}),
        levelTables_(levelled_ ? levelTables(levelClass_) : BreakClassTables{}) {}

  // The loose level without hanging, the default, takes the path that
  // never looks at a character's place: one test per line, none per
  // character.
  template <typename Line>
  Cut cut(const Line& line) const {
    if (levelled_) return cutAt<true>(line);
    return cutAt<false>(line);
  }

  // Whether cut() takes the levelled path, for a caller that settles it
  // once for many lines and then cuts each with cutAs<levelled()>(); a
  // cut that is not levelled is never left open.
  bool levelled() const { return levelled_; }
  template <bool kLevelled, typename Line>
  Cut cutAs(const Line& line) const {
    return cutAt<kLevelled>(line);
  }

  // For a cut left open: where the line ends when the mark at `at`, the
  // first thing after the prefix already written, hangs there, or 0 when it
  // does not (the next character may not begin a line, or lies beyond what
  // the rules may ask of the line; then the open line simply ends).
  template <typename Line>
  int hangingEnd(const Line& line, int at) const {
    const int end = at + (line.beginsTwoByte(at) ? 2 : 1);
    if (end > width_) return 0;
    if (end >= line.length()) return end;
    if (isLineEnd(line.byteAt(end)) && line.standsAlone(end)) return end;
    if (line.insideUnit(end)) return 0;
    return breakForbidden(levelClass_[line.breakClass(at)], levelClass_[line.breakClass(end)],
                          levelGlue_)
               ? 0
               : end;
  }

  // Where the line after the break at `p` begins: spaces that would begin it
  // go, at most two half-width or one full-width.
  template <typename Line>
  int resumeAfterBreak(const Line& line, int p) const {
    if (dropHalfWidthSpace_ && line.byteAt(p) == kSpace) {
      return p + (line.byteAfter(p) == kSpace ? 2 : 1);
    }
    if (dropFullWidthSpace_ && line.isFullWidthSpace(p)) return p + 2;
    return p;
  }

 private:
  using LevelClasses = std::array<std::uint8_t, 256>;

  // The level classes hold an inseparable place as a bit of its own, one
  // for each of the three, where the places are otherwise numbers: two
  // characters that share one are then glued as two letters are.
  static constexpr std::uint8_t kInseparableBits = breakclass::kLevelMask;
  static constexpr std::uint8_t inseparableBit(breakclass::LevelPlace place) {
    return static_cast<std::uint8_t>(1u << (breakclass::kLevelShift + place -
                                            breakclass::kInseparableDash));
  }

  // Each break class as the level sees it: a place that the level forbids
  // at the start or the end of a line turns into kStartForbidden or
  // kEndForbidden, and an inseparable one the level keeps into its bit, so
  // the search tests the same bits as without levels, with the inseparable
  // bits among the glued ones.
  static LevelClasses levelClasses(WrapSettings::LineBreak level) {
    using namespace breakclass;
    LevelClasses classes{};
    for (int c = 0; c < 256; ++c) {
      const auto place = placeOf(static_cast<std::uint8_t>(c));
      std::uint8_t bits = static_cast<std::uint8_t>(c & ~kLevelMask);
      if (level != WrapSettings::kLoose) {
        if (place == kStartForbiddenFromNormal) bits |= kStartForbidden;
        if (place == kEndForbiddenFromNormal) bits |= kEndForbidden;
        if (place == kInseparableDash || place == kInseparableEllipsis ||
            place == kInseparableTwoDots) {
          bits |= inseparableBit(place);
        }
      }
      if (level == WrapSettings::kStrict && place == kStartForbiddenWhenStrict) {
        bits |= kStartForbidden;
      }
      classes[static_cast<std::size_t>(c)] = bits;
    }
    return classes;
  }

  template <bool kLevelled, typename Line>
  Cut cutAt(const Line& line) const {
    // The class of the character that does not fit, as the table has it:
    // the level classes keep no hanging place.
    const int first = firstCandidate(line);
    const std::uint8_t firstClass = line.breakClass(first);
    const int p = findBreak<kLevelled>(line, first, firstClass);
    if constexpr (kLevelled) {
      if (hang_ && p > 0 && breakclass::placeOf(firstClass) == breakclass::kHanging) {
        return {p, p, first - p};
      }
    }
    if (p > 0) return {p, resumeAfterBreak(line, p)};
    return cutWithoutBreak(line);
  }

  // The word and digit rules forbid a break between two characters that
  // share a class bit; which bits count depends only on the settings.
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

  // `glue` is glue_ for the table's classes, levelGlue_ for the level's.
  static bool breakForbidden(std::uint8_t before, std::uint8_t after, std::uint8_t glue) {
    return (after & breakclass::kStartForbidden) != 0 ||
           (before & breakclass::kEndForbidden) != 0 ||
           (before & after & glue) != 0;
  }

  // A view whose classes come from the tables of char_classes.h reads the
  // level's own, made from them, in the one load the default makes.
  template <typename Line, typename = void>
  struct ClassesFromTables : std::false_type {};
  template <typename Line>
  struct ClassesFromTables<Line, std::void_t<decltype(Line::kClassesFromTables)>>
      : std::true_type {};

  template <bool kLevelled, typename Line>
  std::uint8_t classAt(const Line& line, int at) const {
    if constexpr (kLevelled && ClassesFromTables<Line>::value) {
      return line.breakClass(at, levelTables_);
    } else if constexpr (kLevelled) {
      return levelClass_[line.breakClass(at)];
    }
    return line.breakClass(at);
  }

  static BreakClassTables levelTables(const LevelClasses& classes) {
    BreakClassTables tables = breakClassTables;
    for (std::uint8_t& c : tables.narrow) c = classes[c];
    for (auto& row : tables.wide) {
      for (std::uint8_t& c : row) c = classes[c];
    }
    return tables;
  }

  // The first candidate: the character that does not fit. A two-byte
  // character at W - 1 would straddle the width.
  template <typename Line>
  int firstCandidate(const Line& line) const {
    return line.beginsTwoByte(width_ - 1) ? width_ - 1 : width_;
  }

  // The break point, or 0 when every candidate from the first one, `p`
  // with the table's class `pClass`, down to 1 is forbidden. Candidates run
  // from the right, one character at a time, so a forbidden pair pushes the
  // break left.
  template <bool kLevelled, typename Line>
  int findBreak(const Line& line, int p, std::uint8_t pClass) const {
    std::uint8_t after = kLevelled ? levelClass_[pClass] : pClass;
    const std::uint8_t glue = kLevelled ? levelGlue_ : glue_;
    while (p > 0) {
      const int q = line.characterBefore(p);
      const std::uint8_t before = classAt<kLevelled>(line, q);
      if (!line.insideUnit(p) && !breakForbidden(before, after, glue)) return p;
      p = q;
      after = before;
    }
    return 0;
  }

  // No break point: the run goes out whole, up to W + 2 columns. A line end
  // stands for the newline written after it; a lead byte still waiting for
  // its trail, or a TAB deferred past the width, stays for the next line,
  // where the TAB is expanded (a TAB byte is never written).
  template <typename Line>
  static Cut cutWithoutBreak(const Line& line) {
    const int length = line.length();
    const int last = length - 1;
    const unsigned char lastByte = line.byteAt(last);
    if (isLineEnd(lastByte) && line.standsAlone(last)) return {last, length};
    if (line.beginsTwoByte(last) ||
        (lastByte == kTab && line.standsAlone(last))) {
      return {last, last};
    }
    return {length, length};
  }

  const int width_;
  const std::uint8_t glue_;
  const bool dropHalfWidthSpace_;
  const bool dropFullWidthSpace_;
  const bool levelled_;
  const bool hang_;
  const std::uint8_t levelGlue_;
  const LevelClasses levelClass_;
  // The tables of char_classes.h as the level sees them; made with levelClass_.
  const BreakClassTables levelTables_;
};

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_BREAK_RULES_H_
