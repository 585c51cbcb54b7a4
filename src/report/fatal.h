// The one road for conditions that end a run early.
#ifndef KESTRUNE_REPORT_FATAL_H_
#define KESTRUNE_REPORT_FATAL_H_

namespace kestrune {

// Thrown once the reason has been reported, and caught by the entry point
// alone, which writes the end line: the code in between needs no error
// plumbing.
struct FatalError {
  // The process's exit status, of which the host keeps the low eight bits
  // (-1 ends the process with 255).
  int status;
};

}  // namespace kestrune

#endif  // KESTRUNE_REPORT_FATAL_H_
