// How a program path is taken apart into the names a host looks up. Shared
// by the host's file services and the in-memory fake, so that both see the
// same names.
#ifndef KESTRUNE_DOSPATH_PROGRAM_PATH_H_
#define KESTRUNE_DOSPATH_PROGRAM_PATH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::dospath {

struct ProgramPath {
  // Began with a separator once any drive prefix was dropped.
  bool absolute = false;
  // Ended with a separator: the host is then asked for a directory.
  bool trailingSeparator = false;
  // The names between the separators, empty ones left out. They point into
  // the string that was split.
  std::vector<std::string_view> components;
};

// Splits at every "\" or "/" that starts a character (a byte after a path
// lead byte belongs to its character, so a trail 0x5C splits nothing). A
// drive prefix such as "C:" is dropped: the host has one tree. Empty when the
// path holds a zero byte, which no host name can.
std::optional<ProgramPath> splitProgramPath(std::string_view path);

// `name` with ASCII a-z upper-cased where they start a character; trail bytes
// are kept. Two names are the same DOS name when their folded forms are equal.
std::string foldNameCase(std::string_view name);

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_PROGRAM_PATH_H_
