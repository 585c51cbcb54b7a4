#include "platform/standard_streams.h"

#include <unistd.h>

#include "platform/utf8_error_stream.h"

namespace kestrune::platform {
namespace {

// Built on first use and never destroyed: messages may still be written while
// static objects elsewhere are being torn down.
StandardStreams& current() {
  static StandardStreams streams = [] {
    StandardStreams s;
    s.input = new FdInput(STDIN_FILENO, false);
    s.output = new FdOutput(STDOUT_FILENO, false);
    s.error = newStandardErrorStream();
    return s;
  }();
  return streams;
}

}  // namespace

TextInput& standardInput() { return *current().input; }
TextOutput& standardOutput() { return *current().output; }
TextOutput& standardError() { return *current().error; }

StandardStreams redirectStandardStreams(StandardStreams streams) {
  StandardStreams& now = current();
  const StandardStreams before = now;
  if (streams.input != nullptr) now.input = streams.input;
  if (streams.output != nullptr) now.output = streams.output;
  if (streams.error != nullptr) now.error = streams.error;
  return before;
}

}  // namespace kestrune::platform
