// Byte searches and upper-casing on program paths: Shift-JIS byte strings
// ended by a zero byte, "\" as the separator, an optional drive prefix.
//
// The second byte of a two-byte character may have the value of "\" (ソ is
// 0x83 0x5C) or of a small letter (ッ is 0x83 0x62), so every operation here
// walks the path from its first byte and passes over each byte that follows a
// lead byte (isPathLeadByte) without looking at it. A walk always
// stops at the terminator, also where a trail byte was due, so a lead byte as
// the last byte never makes it read past the end.
#ifndef KESTRUNE_DOSPATH_PATH_HELPERS_H_
#define KESTRUNE_DOSPATH_PATH_HELPERS_H_

#include <cstddef>
#include <string_view>

namespace kestrune::dospath {

// Index of the first `byte` at a character start, or -1.
int findFirstByte(const char* path, char byte);

// Index of the last `byte` at a character start, or -1.
int findLastByte(const char* path, char byte);

// Index, counted from the start of `path`, of the first `byte` at a character
// start at or after `start`, or -1. `start` must itself be a character start
// (for example one past a separator found before); a `start` below 0 or past
// the terminator finds nothing.
int findByteFrom(const char* path, int start, char byte);

// Turns "a".."z" at character starts into capitals, in place. Trail bytes
// and all other bytes stay as they are.
void upperCasePath(char* path);

// Length of the directory part: through the last "\", else 2 for a drive
// prefix ("C:", "C:A.TXT"), else 0. The rest is the name part, the one
// component that names the entry itself.
int measureDirectoryPart(std::string_view path);

// The name part of `path` (see measureDirectoryPart).
inline std::string_view namePart(std::string_view path) {
  return path.substr(static_cast<std::size_t>(measureDirectoryPart(path)));
}

// Turns each "/" at a character start into "\", in place, so that a user may
// type either separator; a 0x2F trail byte is left alone. Applied to target
// arguments and output patterns when they are taken in.
void slashesToBackslashes(char* path);

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_PATH_HELPERS_H_
