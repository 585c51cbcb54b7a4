// The line wrapper for UTF-8 text (the u option). Internal to wrap/:
// wrapStream calls it when the settings ask for UTF-8.
#ifndef KESTRUNE_WRAP_UTF8_WRAPPER_H_
#define KESTRUNE_WRAP_UTF8_WRAPPER_H_

#include <cstddef>

#include "platform/text_stream.h"
#include "wrap/line_blocks.h"
#include "wrap/wrap_settings.h"

namespace kestrune::wrapping {

// The rules of the Shift-JIS wrapper, applied to the grapheme clusters of
// UTF-8 text:
//   - a character with a code page 932 form takes the columns of its
//     Shift-JIS bytes and has the classes of its Shift-JIS code, so text
//     that Shift-JIS can hold breaks exactly where it breaks as Shift-JIS;
//   - any other character takes two columns when its East Asian Width is W
//     or F, or A without narrowAmbiguous, else one, and has no class;
//   - a cluster that holds a character without a code page 932 form is
//     never broken: it has the class and the columns of its first
//     character, and two columns when it is an emoji presentation sequence
//     (U+FE0F after an emoji), a ZWJ sequence of pictographs or a flag;
//     a cluster made only of characters with a form is taken apart;
//   - a byte that begins no valid sequence, or begins one that the end of
//     the input cuts off, is a one-column character of its own, written
//     unchanged;
//   - a byte-order mark at the start is written at once and takes no
//     column; not so where `atInputStart` is false (a piece of a longer
//     input).
// A cluster longer than kMaxClusterBytes (no text has one) ends there, so
// the buffer stays bounded whatever the input.
// With the notation rule, a line longer than `longestWhole` bytes is taken
// in parts.
void wrapUtf8Stream(platform::TextInput& input, platform::TextOutput& output,
                    const WrapSettings& settings, bool atInputStart = true,
                    std::size_t longestWhole = kLongestWholeLine);

constexpr int kMaxClusterBytes = 1024;

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_UTF8_WRAPPER_H_
