/*
 * Checks that wrapping gives the same layout in two encodings. The Shift-JIS text is wrapped and
 * its output converted to UTF-8, which gives the expected text; the input is converted first and
 * wrapped afterwards for the actual one. The conversions go through iconv and the wrapping through
 * in-memory streams, and the outcome is an empty string or a message.
 */
#include "support/utf8_agreement.h"

#include <iconv.h>

#include "support/memory_streams.h"
#include "wrap/line_wrapper.h"

namespace kestrune::testing {
namespace {

std::optional<std::string> convert(std::string_view text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // One byte becomes at most three (half-width katakana).
  std::string out(text.size() * 3 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  // All or nothing: an invalid or cut-off sequence discards what was already converted.
  if (done == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  // outLeft is the unused tail. Two katakana bytes get a buffer of 22, fill 6 and leave 16, so 6
  // remain.
  out.resize(out.size() - outLeft);
  return out;
}

// Where two texts first differ, with a little of each around it.
std::string firstDifference(const std::string& expected, const std::string& actual) {
  std::size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  // For a difference at byte 100 the excerpt covers bytes 60 to 139. from never exceeds either
  // length, so substr cannot throw, though the cut may split a character.
  const std::size_t from = at > 40 ? at - 40 : 0;
  return "differs at byte " + std::to_string(at) + ": expected \"" +
         expected.substr(from, 80) + "\", got \"" + actual.substr(from, 80) + "\"";
}

}  // namespace

std::optional<std::string> cp932ToUtf8(std::string_view text) {
  return convert(text, "CP932", "UTF-8");
}

std::optional<std::string> utf8ToCp932(std::string_view text) {
  return convert(text, "UTF-8", "CP932");
}

std::string wrapInMemory(std::string_view text, const WrapSettings& settings,
                         std::size_t readSize) {
  StringInput input(std::string(text), true, readSize);
  if (settings.utf8Text != 0) input.setUtf8Text();
  StringOutput output(false);
  wrapStream(input, output, settings);
  return output.str();
}

std::string checkUtf8Agreement(std::string_view shiftJis, const WrapSettings& settings,
                               bool bytewise) {
  const std::optional<std::string> utf8 = cp932ToUtf8(shiftJis);
  if (!utf8) return "the Shift-JIS text has no UTF-8 form";
  WrapSettings plain = settings;
  plain.utf8Text = 0;
  // Cleared for the Shift-JIS run alone; the UTF-8 run keeps the caller's value.
  plain.narrowAmbiguous = 0;
  const std::optional<std::string> expected = cp932ToUtf8(wrapInMemory(shiftJis, plain));
  if (!expected) return "the Shift-JIS output has no UTF-8 form";
  WrapSettings u = settings;
  u.utf8Text = 1;
  const std::string actual = wrapInMemory(*utf8, u);
  if (actual != *expected) return "in blocks: " + firstDifference(*expected, actual);
  if (bytewise) {
    // Single-byte reads split every multibyte character across reads. As the run in blocks has
    // already matched, a difference here comes from the read size.
    const std::string byByte = wrapInMemory(*utf8, u, 1);
    if (byByte != *expected) return "a byte per read: " + firstDifference(*expected, byByte);
  }
  return "";
}

}  // namespace kestrune::testing
