// The encodings a run reads and writes its texts in, and its check mode.
#ifndef KESTRUNE_OUTPUT_TEXT_ENCODINGS_H_
#define KESTRUNE_OUTPUT_TEXT_ENCODINGS_H_

#include <optional>

#include "platform/text_encoding.h"

namespace kestrune {

struct TextEncodings {
  // Each input is read in this encoding; none: decided per input from its
  // first bytes (platform::detectEncoding), and its progress line names it.
  std::optional<platform::Encoding> from = platform::Encoding::kShiftJis;
  // The outputs' encoding; none: the input's, Shift-JIS for UTF-16.
  std::optional<platform::Encoding> to;
  // Lines end in CR LF; none: for Shift-JIS output only.
  std::optional<bool> crlf;
  // Nothing is written: each input whose text its conversion would change
  // is listed on standard output.
  bool check = false;
  // The text-mode translation that the inputs' open mode gives, which the
  // decoding applies in its place.
  bool textMode = true;

  // Whether the inputs are read through a conversion (or, for a check,
  // recorded as they are read).
  bool decodes() const {
    return check || !from || (*from != platform::Encoding::kShiftJis &&
                              *from != platform::Encoding::kUtf8);
  }
  // Whether a text comes out in another encoding than it is wrapped in, or
  // goes through a decoding first: a pass of its own over the text.
  bool changesEncoding() const { return decodes() || (to && to != from); }
  platform::Encoding outputFor(platform::Encoding input) const {
    if (to) return *to;
    if (input == platform::Encoding::kUtf16Le || input == platform::Encoding::kUtf16Be) {
      return platform::Encoding::kShiftJis;
    }
    return input;
  }
  bool crlfFor(platform::Encoding output) const {
    return crlf ? *crlf : output == platform::Encoding::kShiftJis;
  }
};

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_TEXT_ENCODINGS_H_
