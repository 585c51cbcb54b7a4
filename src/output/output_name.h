// Deriving the output path of an input from its target and the output
// pattern, by the wildcard rules of 8.3 file names, widened for long names.
#ifndef KESTRUNE_OUTPUT_OUTPUT_NAME_H_
#define KESTRUNE_OUTPUT_OUTPUT_NAME_H_

#include <cstdint>
#include <string>
#include <vector>

#include "output/output_job.h"

namespace kestrune {

// One position of a name form: a byte value 0..255, or kBlank. In a
// pattern's form the byte "?" means "the input's character goes here".
using FormCell = std::int16_t;
// The position holds no character. Kept apart from the space byte: a space
// inside a long name is a character and stays in the output name, or
// "MY NOTES.TXT" would come out as MYNOTES.KE and collide with another file.
constexpr FormCell kBlank = -1;

// A name or name pattern laid out position by position: nameWidth name
// positions, then extensionWidth extension positions. Positions are bytes, so
// a two-byte character takes two. For 8.3 names the widths are 8 and 3.
struct NameForm {
  int nameWidth = 8;
  int extensionWidth = 3;
  std::vector<FormCell> cells;  // nameWidth + extensionWidth entries
};

// The form of a name pattern, read the 8.3 way: a "*" fills the rest of its
// field with "?"; "." or the end leaves the rest of the name blank; an empty
// pattern is all "?" (the input's whole name). A name longer than its field
// runs on into the extension, a "." there is an ordinary character, and what
// lies between a "*" of the name and the "." is read as the extension
// (A*B.KE: name A and "?"s, extension B.K).
NameForm toEightThreeForm(const char* pattern, int nameWidth = 8,
                          int extensionWidth = 3);

// Position by position the pattern's character, or the input's where the
// pattern has "?"; blanks are left out and a "." always follows the name
// field, so the result always holds one (README. for README under *.*).
// Where the input's form is narrower than the pattern's, its missing
// positions count as blank.
std::string mergeEightThree(const NameForm& input, const NameForm& pattern);

// The output file name for the input file name `inputName` (no directory
// part) under the name part of a pattern. The input is split at its last "."
// (at a character start) into base and extension, which are never wildcards,
// even when they hold "*" or "?". The fields widen to the longest of 8 (3 for
// the extension), the input's base (extension) and the pattern's literal run
// before its first "*" or "." (after its first "." up to the next "*"), so a
// long name is carried whole; for 8.3 names and patterns the result is that
// of the 8.3 rules exactly.
std::string mergeNames(const char* inputName, const char* patternName);

// True when the name part of `pattern` is not empty and holds no "*" or
// "?": the pattern then names one output file outright, which is where
// standard input is written. False for a null pattern.
bool namesFileOutright(const char* pattern);

// Where derivation sends the text of one input.
struct OutputPath {
  // A file named `path`; else standard output.
  bool toFile = false;
  // The path is one the host cannot take: the run is to end naming it
  // (ConversionJob). `toFile` is false then, but where only the host's own
  // spelling of `path` is too long, which derivation leaves to its caller.
  bool tooLong = false;
  std::string path;
};

// The output path of `inputPath` under `job`, or standard output.
// `inputPath` is the input's path as messages show it: upper-cased
// (dospath::upperCasePath), as the job's texts are, so the derived path,
// and every message that shows it, is upper-case. Null for standard input.
//
// With a target name and an input path: the target's directory part (only
// when `withTargetDirectory`: the pattern is placed in the input's
// directory), the pattern's directory part, the input's subdirectory below
// the target's directory, then the merged name. The input path must begin
// with the target's directory part, as every path a target list builds
// does. A drive in the pattern is lost behind a prefix (DOC\ and D:*.KE
// give DOC\A.KE).
//
// With no target name or no input path (standard input): the pattern itself
// when it names a file outright (namesFileOutright), else standard output.
// No pattern: standard output.
//
// Too long when the prefix, the pattern's directory part and the
// subdirectory together exceed dospath::kMaxDirectoryBytes, when the whole
// path would be longer than dospath::kMaxPathLength bytes, or when its name
// would be longer than dospath::kMaxNameBytes: a path the host cannot take.
OutputPath deriveOutputPath(const OutputJob& job, const char* inputPath,
                            bool withTargetDirectory);

}  // namespace kestrune

#endif  // KESTRUNE_OUTPUT_OUTPUT_NAME_H_
