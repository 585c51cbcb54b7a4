// What all conversions of one target argument share.
#ifndef KESTRUNE_OUTPUT_OUTPUT_JOB_H_
#define KESTRUNE_OUTPUT_OUTPUT_JOB_H_

#include "dospath/path_limits.h"

namespace kestrune {

// Copied whole for every input, so each input derives its output path in a
// buffer of its own. The two texts are owned by the run driver and shared by
// all copies; they must be writable, because deriving an output path
// upper-cases both in place.
struct OutputJob {
  char* targetName = nullptr;     // the prepared target argument; null for standard input
  char* outputPattern = nullptr;  // null: the output goes to standard output
  // The lengths of the two texts' directory parts once derivation has
  // upper-cased them (-1: not yet), which doing again changes nothing.
  int targetDirectoryLength = -1;
  int patternDirectoryLength = -1;
  char pathBuffer[dospath::kMaxPathBytes] = {};
};

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_OUTPUT_JOB_H_
