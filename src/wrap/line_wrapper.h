// Turns one text stream into lines of at most lineWidth columns under the
// Japanese line-breaking rules.
#ifndef KESTRUNE_WRAP_LINE_WRAPPER_H_
#define KESTRUNE_WRAP_LINE_WRAPPER_H_

#include "platform/text_stream.h"
#include "wrap/wrap_settings.h"

namespace kestrune {

// Wraps `input` onto `output` until the input fails. Neither stream is
// flushed or closed: the caller owns both and checks their states.
void wrapStream(platform::TextInput& input, platform::TextOutput& output,
                const WrapSettings& settings);

}  // namespace kestrune

#endif  // KESTRUNE_WRAP_LINE_WRAPPER_H_
