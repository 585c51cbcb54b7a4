/*
 * Splits a DOS-style path into components and folds names to upper case. Both walks step over the
 * byte after a lead byte, so it is never taken for a separator or a letter.
 */
#include "platform/program_path.h"

#include "platform/dos_path.h"

namespace kestrune::platform {
namespace {

bool isAsciiLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::optional<ProgramPath> splitProgramPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  if (path.size() >= 2 && isAsciiLetter(static_cast<unsigned char>(path[0])) &&
      path[1] == ':') {
    // The drive is dropped before the root test: "C:\a" is absolute, "C:a" is not.
    path.remove_prefix(2);
  }
  ProgramPath result;
  result.absolute = !path.empty() && isSeparator(path[0]);
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < path.size()) {
    if (isPathLeadByte(static_cast<unsigned char>(path[i]))) {
      i += 2;
      continue;
    }
    if (isSeparator(path[i])) {
      // An empty run adds nothing, so "a\\\\b" gives just a and b.
      if (i > start) result.components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  // A lead byte as the last byte steps past the end; the name still ends
  // with the path.
  if (start < path.size()) {
    result.components.push_back(path.substr(start));
  } else if (!result.components.empty()) {
    // Needs a component before it: "a\" sets this, a lone "\" does not.
    result.trailingSeparator = true;
  }
  return result;
}

std::string foldNameCase(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(folded[i]);
    if (isPathLeadByte(c)) {
      // With the loop's own step this passes both bytes unchanged.
      ++i;
    } else if (c >= 'a' && c <= 'z') {
      folded[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return folded;
}

}  // namespace kestrune::platform
