/*
 * Scans paths by handing a visitor to forEachCharacterStart, whose result decides whether the walk
 * goes on: the forward search stops at its match, the other walks run to the end. The rewriting
 * functions swap single bytes, so a path keeps its length.
 */
#include "dospath/path_helpers.h"

#include <cstring>
#include <string_view>

#include "dospath/character_walk.h"

namespace kestrune::dospath {

int findFirstByte(const char* path, char byte) {
  return findByteFrom(path, 0, byte);
}

int findLastByte(const char* path, char byte) {
  int found = -1;
  // Walks forward, each match replacing the one before: seen from the end, a trail byte can't be
  // told from a character start.
  forEachCharacterStart(path, 0, [&](std::size_t i) {
    if (path[i] == byte) found = static_cast<int>(i);
    return true;
  });
  return found;
}

int findByteFrom(const char* path, int start, char byte) {
  const std::string_view text(path);
  if (start < 0 || static_cast<std::size_t>(start) > text.size()) return -1;
  int found = -1;
  forEachCharacterStart(text, static_cast<std::size_t>(start), [&](std::size_t i) {
    if (path[i] != byte) return true;
    found = static_cast<int>(i);
    return false;
  });
  return found;
}

void upperCasePath(char* path) {
  forEachCharacterStart(path, 0, [&](std::size_t i) {
    // The walk rereads this byte to find its step; both letter cases are below 0x80, so the step
    // stays 1.
    if (path[i] >= 'a' && path[i] <= 'z') path[i] = static_cast<char>(path[i] - 0x20);
    return true;
  });
}

int measureDirectoryPart(std::string_view path) {
  int lastSeparator = -1;
  forEachCharacterStart(path, 0, [&](std::size_t i) {
    if (path[i] == '\\') lastSeparator = static_cast<int>(i);
    return true;
  });
  // "C:\A\B.TXT" has its last separator at 4 and gives 5.
  if (lastSeparator >= 0) return lastSeparator + 1;
  // A drive letter is one byte, so the second byte is looked at as it is,
  // whatever the first.
  if (path.size() >= 2 && path[1] == ':') return 2;
  return 0;
}

void slashesToBackslashes(char* path) {
  forEachCharacterStart(path, 0, [&](std::size_t i) {
    if (path[i] == '/') path[i] = '\\';
    return true;
  });
}

}  // namespace kestrune::dospath
