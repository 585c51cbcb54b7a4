// Turns one text stream into lines of at most lineWidth columns under the
// Japanese line-breaking rules.
#ifndef KESTRUNE_WRAP_LINE_WRAPPER_H_
#define KESTRUNE_WRAP_LINE_WRAPPER_H_

#include "platform/text_stream.h"
#include "wrap/wrap_settings.h"

namespace kestrune {

// Writes the progress line ("from " inputPath, " to " outputPath, each only
// when given, then a newline) to the error stream, then wraps `input` onto
// `output` until the input fails. Returns 0. Neither stream is flushed or
// closed: the caller owns both and checks their states.
int wrapStream(platform::TextInput& input, const char* inputPath,
               platform::TextOutput& output, const char* outputPath,
               const WrapSettings& settings = wrapSettings);

}  // namespace kestrune

#endif  // KESTRUNE_WRAP_LINE_WRAPPER_H_
