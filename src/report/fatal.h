// The one road for conditions that end a run early.
#ifndef KESTRUNE_REPORT_FATAL_H_
#define KESTRUNE_REPORT_FATAL_H_

namespace kestrune {

// Thrown once the reason has been reported, and caught by the entry point
// alone, so the code in between needs no error plumbing.
struct FatalError {
  // The process's exit status, of which the host keeps the low eight bits
  // (-1 ends the process with 255).
  int status;
  // The run's end line is still written. False for an end so abrupt that the
  // process stops at once, without a word.
  bool endLine;
};

}  // namespace kestrune

#endif  // KESTRUNE_REPORT_FATAL_H_
