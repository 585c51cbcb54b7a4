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

// Which checks beyond (a)-(d) checkWrappedText makes; both apply only to
// input without TAB bytes.
struct WrapChecks {
  // No line begins with a line-start-forbidden character unless it begins
  // the text or follows an input line end, a line with no break point, or
  // spaces dropped at the break; no line ends with a line-end-forbidden
  // character unless it ends at an input line end or the end of the text,
  // or has no break point itself.
  bool lineRules = true;
  // Every line is exactly the line that the rules make from the input where
  // it starts: the buffer of up to W + 2 bytes, the rightmost allowed break
  // at W or left of it, the run written whole when there is none. Worked
  // out afresh for each line, so it pins every break, not only its bounds.
  bool reference = true;
};

// Checks `output`, written by wrapStream to a binary-mode stream (lines
// ended by LF alone), against `input`, the bytes the wrapper read (after any
// text-mode translation), under `settings`. Returns "" when all hold, else
// the first failure with its output line number. Always:
//
// (a) Every line is at most W columns, or at most W + 2 when it has no
//     allowed break point at any column from 1 to W.
// (b) Nothing is lost or invented. Without TAB bytes in the input: the
//     characters of the output lines are those of the input less its line
//     ends, except that a continued line may lose the spaces the dropping
//     rules drop (one or two half-width, or one full-width, at its start).
//     Each input line end ends exactly one output line. With TAB bytes: the
//     same, with half-width spaces and TABs left out on both sides.
// (c) No TAB byte stands at a character start of the output.
// (d) When the input is well-formed Shift-JIS, no two-byte character is
//     split across lines.
std::string checkWrappedText(std::string_view input, std::string_view output,
                             const WrapSettings& settings,
                             const WrapChecks& checks = {});

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_WRAP_INVARIANTS_H_
