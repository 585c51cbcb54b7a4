// The run: the settings of the run, and the conversion of standard input or
// of every target argument in command-line order.
#ifndef KESTRUNE_APP_RUN_DRIVER_H_
#define KESTRUNE_APP_RUN_DRIVER_H_

#include <cstdint>

#include "app/options.h"
#include "output/run_profile.h"
#include "platform/host.h"
#include "report/reporter.h"

namespace kestrune {

// Converts standard input, or every target argument of `argv` from
// options.firstTarget on, with the settings that `options` and `profile`
// give. Returns how many inputs were handled (standard input counts as one).
// A fatal error ends the run by throwing FatalError once its message is
// written. With --check, `listed` (if given) is set to how many inputs
// were listed.
std::int64_t runDriver(const RunProfile& profile, const RunOptions& options,
                       int argc, char* const* argv, const platform::Host& host,
                       Reporter& report, std::uint64_t* listed = nullptr);

// Copies `argument` into `buffer` (dospath::kTargetBufferSize bytes),
// appends `defaultExtension` (at most five bytes; none when null) when the
// argument holds no "." at a character start, and takes every "/" at a
// character start as "\". False, with `buffer` unspecified, when the result
// would not fit or one of its components is longer than a host name may be:
// a target cut short would name other files than the user's.
bool prepareTargetArgument(char* buffer, const char* argument,
                           const char* defaultExtension);

// The whole program on `host`: the options, the start line, the help or the
// version or the run, the end line; a refused long option ends the run after
// the start line with its message, the end line and status 255. The help of
// --help and the version go to `messagesOut` (null: standard output itself),
// alone: a host that converts its messages for the terminal gives a stream
// that converts them as its error stream does. Returns the process's exit
// status.
int runProgram(int argc, char* const* argv, const platform::Host& host,
               const ArgumentsWithoutShiftJis& withoutShiftJis = {},
               platform::TextOutput* messagesOut = nullptr);

}  // namespace kestrune

#endif  // KESTRUNE_APP_RUN_DRIVER_H_
