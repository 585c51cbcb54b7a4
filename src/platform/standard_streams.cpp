/*
 * Builds the three streams once, in a function-local static, so concurrent first callers get the
 * same objects.
 */
#include "platform/standard_streams.h"

#include <unistd.h>

#include "platform/utf8_error_stream.h"

namespace kestrune::platform {

StandardStreams processStandardStreams() {
  static const StandardStreams streams{
      *new FdInput(STDIN_FILENO, false), *new FdOutput(STDOUT_FILENO, false),
      *newStandardErrorStream()};
  return streams;
}

}  // namespace kestrune::platform
