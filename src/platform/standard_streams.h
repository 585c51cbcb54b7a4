// The three standard streams of the process, in text mode.
#ifndef KESTRUNE_PLATFORM_STANDARD_STREAMS_H_
#define KESTRUNE_PLATFORM_STANDARD_STREAMS_H_

#include "platform/text_stream.h"

namespace kestrune::platform {

struct StandardStreams {
  TextInput& input;
  TextOutput& output;
  // Written through: every write() reaches the descriptor before it returns.
  TextOutput& error;
};

// The process's own streams, made on first use and never destroyed: a
// message may still be written while static objects elsewhere are torn
// down.
StandardStreams processStandardStreams();

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_STANDARD_STREAMS_H_
