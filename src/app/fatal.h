// The one road for conditions that end a run early.
#ifndef KESTRUNE_APP_FATAL_H_
#define KESTRUNE_APP_FATAL_H_

#include <string_view>

namespace kestrune {

// Thrown by reportFatal and caught by the run driver alone, so the code in
// between needs no error plumbing.
struct FatalError {
  int code;  // never 0
};

// Thrown where the process must end at once with `status` and no end line
// (the help, a failed conversion result, an output path over its limit).
// Only the entry point catches it and ends the process.
struct ExitRequest {
  int status;
};

// Writes the eight pieces to the error stream one right after another, then
// a newline, and throws FatalError with `code` (0 becomes 1).
[[noreturn]] void reportFatal(int code, std::string_view p1,
                              std::string_view p2 = {}, std::string_view p3 = {},
                              std::string_view p4 = {}, std::string_view p5 = {},
                              std::string_view p6 = {}, std::string_view p7 = {},
                              std::string_view p8 = {});

}  // namespace kestrune

#endif  // KESTRUNE_APP_FATAL_H_
