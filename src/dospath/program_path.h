// How a program path is taken apart into the names a host looks up. Shared
// by the host's file services and the in-memory fake, so that both see the
// same names.
#ifndef KESTRUNE_DOSPATH_PROGRAM_PATH_H_
#define KESTRUNE_DOSPATH_PROGRAM_PATH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dospath/character_walk.h"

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

// `path` without a drive prefix such as "C:": the host has one tree.
constexpr std::string_view withoutDrive(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  return path.size() >= 2 && letter(path[0]) && path[1] == ':' ? path.substr(2) : path;
}

// Calls visit(name) for every name between the "\" or "/" separators of
// `path` (a drive already dropped) that start a character, in order, empty
// ones left out. True when the path ends with a separator.
template <typename Visit>
constexpr bool forEachComponent(std::string_view path, Visit&& visit) {
  std::size_t start = 0;
  forEachCharacterStart(path, 0, [&](std::size_t i) {
    if (path[i] == '\\' || path[i] == '/') {
      if (i > start) visit(path.substr(start, i - start));
      start = i + 1;
    }
    return true;
  });
  // A lead byte as the last byte has no trail; the name still ends with the
  // path.
  if (start < path.size()) {
    visit(path.substr(start));
    return false;
  }
  return !path.empty();
}

// Splits at every "\" or "/" that starts a character (a byte after a path
// lead byte belongs to its character, so a trail 0x5C splits nothing). A
// drive prefix such as "C:" is dropped: the host has one tree. Empty when the
// path holds a zero byte, which no host name can.
std::optional<ProgramPath> splitProgramPath(std::string_view path);

// Calls visit(i, byte, start) for every byte of `name` in turn, the byte as
// foldNameCase leaves it, with whether it starts a character, until visit
// returns false; true when it never did. So a name can be compared with a
// folded one, or hashed as folded, without making its folded form.
template <typename Visit>
constexpr bool forEachFoldedByte(std::string_view name, Visit&& visit) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    char first = name[i];
    if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
    if (!visit(i, first, true)) return false;
    // A lead byte as the last byte has no trail.
    if (isPathLeadByte(static_cast<unsigned char>(name[i])) && ++i < name.size() &&
        !visit(i, name[i], false)) {
      return false;
    }
  }
  return true;
}

// `name` with ASCII a-z upper-cased where they start a character; trail bytes
// are kept. Two names are the same DOS name when their folded forms are equal.
std::string foldNameCase(std::string_view name);

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_PROGRAM_PATH_H_
