#include "output/path_helpers.h"

#include <cstring>

#include "platform/dos_path.h"

namespace kestrune {
namespace {

// Calls visit(index) for every character start of `path` from `start` on,
// until visit returns false or the terminator is reached.
template <typename Visit>
void forEachCharacterStart(const char* path, int start, Visit visit) {
  bool afterLead = false;
  for (int i = start; path[i] != '\0'; ++i) {
    if (afterLead) {
      afterLead = false;
      continue;
    }
    if (!visit(i)) return;
    afterLead = platform::isPathLeadByte(static_cast<unsigned char>(path[i]));
  }
}

}  // namespace

int findFirstByte(const char* path, char byte) {
  return findByteFrom(path, 0, byte);
}

int findLastByte(const char* path, char byte) {
  int found = -1;
  forEachCharacterStart(path, 0, [&](int i) {
    if (path[i] == byte) found = i;
    return true;
  });
  return found;
}

int findByteFrom(const char* path, int start, char byte) {
  if (start < 0 || static_cast<std::size_t>(start) > std::strlen(path)) {
    return -1;
  }
  int found = -1;
  forEachCharacterStart(path, start, [&](int i) {
    if (path[i] != byte) return true;
    found = i;
    return false;
  });
  return found;
}

void upperCasePath(char* path) {
  forEachCharacterStart(path, 0, [&](int i) {
    if (path[i] >= 'a' && path[i] <= 'z') path[i] = static_cast<char>(path[i] - 0x20);
    return true;
  });
}

int measureDirectoryPart(const char* path) {
  const int lastSeparator = findLastByte(path, '\\');
  if (lastSeparator >= 0) return lastSeparator + 1;
  // A drive letter is one byte, so the second byte is looked at as it is,
  // whatever the first.
  if (path[0] != '\0' && path[1] == ':') return 2;
  return 0;
}

int directoryPartLength(char* path) {
  upperCasePath(path);
  return measureDirectoryPart(path);
}

void slashesToBackslashes(char* path) {
  forEachCharacterStart(path, 0, [&](int i) {
    if (path[i] == '/') path[i] = '\\';
    return true;
  });
}

}  // namespace kestrune
