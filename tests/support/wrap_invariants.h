// What every wrapped text must satisfy, whatever its input: the checks that
// the wrapper's fuzz target runs on arbitrary bytes and the corpus test runs
// on real texts. They judge the output from the input alone, with their own
// reading of the line-breaking rules (the sets and tests of
// wrap/char_classes.h, not the wrapper's lookup tables), so a fault in the
// wrapper's fast paths cannot hide behind code it shares with the check.
#ifndef KESTRUNE_TESTS_SUPPORT_WRAP_INVARIANTS_H_
#define KESTRUNE_TESTS_SUPPORT_WRAP_INVARIANTS_H_

#include <string>
#include <string_view>

#include "wrap/wrap_settings.h"

namespace kestrune::testing {

// What a text-mode stream delivers for `raw`: every CR removed, and nothing
// from the first 0x1A on.
std::string textModeBytes(std::string_view raw);

// Every lead byte (by the wrapper's rule) is followed by a trail byte in
// 0x40..0x7E or 0x80..0xFC, and the text does not end in a lead byte.
bool isWellFormedShiftJis(std::string_view bytes);

// Which checks beyond (a)-(e) checkWrappedText makes; both apply only to
// input without TAB bytes.
struct WrapChecks {
  // No line begins with a line-start-forbidden character unless it begins
  // the text or follows an input line end, a line with no break point, or
  // spaces dropped at the break; no line ends with a line-end-forbidden
  // character unless it ends at an input line end or the end of the text,
  // or has no break point itself.
  bool lineRules = true;
  // Every line is exactly the line that the rules make from the input where
  // it starts: the buffer of up to W + 2 bytes (a lead byte that would be
  // entry W + 1 waiting there for the next line), the rightmost allowed
  // break at W or left of it, the run written whole when there is none.
  // Worked out afresh for each line, so it pins every break, not only its
  // bounds; and where each line starts is pinned too (see (b)).
  bool reference = true;
};

// Checks `output`, written by wrapStream to a binary-mode stream (lines
// ended by LF alone), against `input`, the bytes the wrapper read (after any
// text-mode translation), under `settings`. The input is read as the
// wrapper reads it, well-formed or not: a lead byte and a trail byte make a
// two-byte character, and any other byte, a lead byte without a trail among
// them, is a character of its own; so no line end or TAB is ever part of a
// character. Returns "" when all hold, else the first failure with its
// output line number. Always:
//
// (a) Every line is at most W columns, or at most W + 2 when it has no
//     allowed break point at any column from 1 to W between its characters
//     as the input has them (see (b)).
// (b) Nothing is lost, invented, changed or moved, byte for byte, and each
//     line begins and ends at a character boundary of the input. Without
//     TAB bytes in the input: the output lines are the input with its line
//     ends taken out, in order, except the spaces the dropping rules take
//     right after a break point (one or two half-width, or one full-width),
//     which must go when the rule is on, and only those. A line end right
//     after a line is the newline of that line (one line end, however the
//     line ended: it fitted, it was cut at the line end, or it was cut at
//     the end of its buffer, dropped spaces included); every other line end
//     ends an empty line. With TAB bytes: the same, with half-width spaces
//     and TABs left out on both sides, and a line may be followed by a line
//     of blanks only. The bytes are matched with the input's characters,
//     not with a reading of the line alone: a TAB that turns into the break
//     at column W may leave a lone lead byte right before a byte that the
//     line alone would take for its trail.
// (c) No TAB byte and no CR is ever written: TABs are expanded, and a line
//     end in the input ends a line.
// (d) When the input is well-formed Shift-JIS, no two-byte character is
//     split across lines.
// (e) An empty output line stands for an empty input line: a line end that
//     begins the text or comes right after another line end. No other line
//     end is left over for one, and an empty input line gives nothing else.
std::string checkWrappedText(std::string_view input, std::string_view output,
                             const WrapSettings& settings,
                             const WrapChecks& checks = {});

// For a run with the notation rule (r), on input without TAB bytes, so that
// the output lines are the input lines cut apart (less the spaces the
// dropping rules take at a break): no output line ends strictly inside a
// notation unit of its input line that fits the width, except a line
// wider than W, written whole for want of a break point; so every such
// ruby stays with its base, and its 《》, like the ［＃ and ］ of every such
// annotation, stand on one line. And a line wider than W had no boundary
// at columns 1..W where the line rules and the units allowed a break:
// checkWrappedText leaves that judgement here under r. The units are read
// by a model of the manual page's rules of its own, not by the wrapper's
// search (wrap/notation.h), and each input line is read on its own: so a
// unit that fits is whole whatever stands before it on the line. Returns ""
// or the first failure.
std::string checkNotationKept(std::string_view input, std::string_view output,
                              const WrapSettings& settings);

// The text has at least one notation unit of at most `width` bytes.
bool hasNotationUnits(std::string_view input, int width);

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_WRAP_INVARIANTS_H_
