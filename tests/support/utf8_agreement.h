// UTF-8 text against Shift-JIS text: the u option must lay out the UTF-8
// form of a Shift-JIS text exactly as the Shift-JIS text is laid out. Shared
// by the corpus and random-text tests and the fuzz target.
#ifndef KESTRUNE_TESTS_SUPPORT_UTF8_AGREEMENT_H_
#define KESTRUNE_TESTS_SUPPORT_UTF8_AGREEMENT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "wrap/wrap_settings.h"

namespace kestrune::testing {

// `text` converted by iconv (glibc's CP932), or none when a byte sequence
// has no form in the other encoding.
std::optional<std::string> cp932ToUtf8(std::string_view text);
std::optional<std::string> utf8ToCp932(std::string_view text);

// wrapStream over `text` in memory, at most `readSize` bytes a read, with
// the input translation of the settings (text mode, or UTF-8 text mode
// under utf8Text) and lines ended by LF alone.
std::string wrapInMemory(std::string_view text, const WrapSettings& settings,
                         std::size_t readSize = static_cast<std::size_t>(-1));

// Wraps `shiftJis` as Shift-JIS and its UTF-8 form with utf8Text (the UTF-8
// one also a byte per read when `bytewise`), and returns "" when the UTF-8
// output is the UTF-8 form of the Shift-JIS output, else what differs. A
// text without a UTF-8 form is a failure.
std::string checkUtf8Agreement(std::string_view shiftJis, const WrapSettings& settings,
                               bool bytewise);

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_UTF8_AGREEMENT_H_
