// The run: options, the settings of the run, and the conversion of standard
// input or of every target argument in command-line order.
#ifndef KESTRUNE_APP_RUN_DRIVER_H_
#define KESTRUNE_APP_RUN_DRIVER_H_

#include <cstdint>

#include "app/run_profile.h"

namespace kestrune {

// Room for a prepared target argument: 133 bytes and a terminator.
constexpr int kTargetBufferSize = 134;

struct RunResult {
  // Inputs handled (standard input counts as one), or the fatal code.
  std::int64_t value = 0;
  // A fatal error ended the run; its message has been written.
  bool fatal = false;
};

// Runs the program's job for `argv` (element 0 is the program name). Fatal
// errors end the run here and come back as a result. The help, --version, a
// failed conversion result and an output path over its limit end the process
// through ExitRequest, which passes through.
RunResult runDriver(const RunProfile& profile, int argc, char** argv);

// Copies `argument` into `buffer`, appends the default extension (at most
// five bytes) when the argument holds no "." at a character start, and takes
// every "/" at a character start as "\". False, with `buffer` unspecified,
// when the result would not fit in 133 bytes: a target cut short would name
// other files than the user's.
bool prepareTargetArgument(char* buffer, const char* argument);

// The entry point's work: fills the profile, writes the start line, runs the
// driver and the end line. Returns the process's exit status.
int runProgram(int argc, char** argv);

}  // namespace kestrune

#endif  // KESTRUNE_APP_RUN_DRIVER_H_
