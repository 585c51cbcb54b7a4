// Puts in-memory streams in place of the standard ones for one test.
#ifndef KESTRUNE_TESTS_SUPPORT_STANDARD_STREAMS_CAPTURE_H_
#define KESTRUNE_TESTS_SUPPORT_STANDARD_STREAMS_CAPTURE_H_

#include <string>

#include "platform/standard_streams.h"
#include "platform/text_stream.h"

namespace kestrune::testing {

// While alive, standard input reads `input` and standard output and error
// are collected in memory (text mode, as the real ones).
class StandardStreamsCapture {
 public:
  explicit StandardStreamsCapture(std::string input = {})
      : input_(std::move(input)) {
    error_.setWriteThrough(true);
    saved_ = platform::redirectStandardStreams({&input_, &output_, &error_});
  }
  ~StandardStreamsCapture() { platform::redirectStandardStreams(saved_); }
  StandardStreamsCapture(const StandardStreamsCapture&) = delete;
  StandardStreamsCapture& operator=(const StandardStreamsCapture&) = delete;

  // Bytes written so far, with text-mode CR LF line ends.
  const std::string& output() { return output_.str(); }
  const std::string& error() { return error_.str(); }

 private:
  platform::StringInput input_;
  platform::StringOutput output_;
  platform::StringOutput error_;
  platform::StandardStreams saved_;
};

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_STANDARD_STREAMS_CAPTURE_H_
