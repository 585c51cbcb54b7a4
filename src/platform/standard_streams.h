// The three standard streams of the process, in text mode, and a hook that
// lets tests put streams of their own in their place.
#ifndef KESTRUNE_PLATFORM_STANDARD_STREAMS_H_
#define KESTRUNE_PLATFORM_STANDARD_STREAMS_H_

#include "platform/text_stream.h"

namespace kestrune::platform {

TextInput& standardInput();
TextOutput& standardOutput();
// Written through: every write() reaches the descriptor before it returns.
TextOutput& standardError();

struct StandardStreams {
  TextInput* input = nullptr;
  TextOutput* output = nullptr;
  TextOutput* error = nullptr;
};

// Puts `streams` in place of the process's own (a null member keeps the one
// in force) and returns what was in force before, for restoring it.
StandardStreams redirectStandardStreams(StandardStreams streams);

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_STANDARD_STREAMS_H_
