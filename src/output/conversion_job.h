// The one road from an open input to its output: output name, directories,
// the overwrite policy, the wrapper, and the check that the output is whole.
#ifndef KESTRUNE_OUTPUT_CONVERSION_JOB_H_
#define KESTRUNE_OUTPUT_CONVERSION_JOB_H_

#include "output/output_job.h"
#include "platform/text_stream.h"

namespace kestrune {

// Converts `input` (owned and closed by the caller) into the output that the
// job names for `inputPath`, or onto standard output when it names none.
// `inputPath` is null for standard input. Returns 0 when the input was
// converted or left alone as up to date.
//
// Ends the run through reportFatal when the output's or input's time cannot
// be read, no backup can be made, the output cannot be created, writing it
// fails, or reading the input fails. An output this call created and could
// not complete is removed first; a backup made before it keeps the previous
// version. The input file is never changed.
int convertFile(platform::TextInput& input, char* inputPath, OutputJob& job);

// Tries to make every directory that `path` names in front of a "\",
// outermost first, with a notice for each one made. Failure is the normal
// answer for a directory that exists; a path of 128 bytes or more is left
// alone.
void makeOutputDirectories(const char* path);

// True when the output was modified no earlier than the input: a tie counts
// as up to date. Ends the run when either time cannot be read.
bool isUpToDate(const char* outputPath, const char* inputPath);

// Rewrites the copy of an output path in `buffer` (room for the path, its
// terminator and four bytes more) to the first free name ending in .$AA,
// .$AB, ... .$YY, replacing the last component's extension. Ends the run
// when all 625 are taken.
char* makeBackupName(char* buffer);

constexpr int kBackupBufferSize = 128 + 4;

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_CONVERSION_JOB_H_
