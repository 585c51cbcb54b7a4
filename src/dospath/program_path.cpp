#include "dospath/program_path.h"

#include "dospath/character_walk.h"

namespace kestrune::dospath {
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
    path.remove_prefix(2);
  }
  ProgramPath result;
  result.absolute = !path.empty() && isSeparator(path[0]);
  std::size_t start = 0;
  forEachCharacterStart(path, 0, [&](std::size_t i) {
    if (isSeparator(path[i])) {
      if (i > start) result.components.push_back(path.substr(start, i - start));
      start = i + 1;
    }
    return true;
  });
  // A lead byte as the last byte has no trail; the name still ends with the
  // path.
  if (start < path.size()) {
    result.components.push_back(path.substr(start));
  } else if (!result.components.empty()) {
    result.trailingSeparator = true;
  }
  return result;
}

std::string foldNameCase(std::string_view name) {
  std::string folded(name);
  forEachCharacterStart(name, 0, [&](std::size_t i) {
    if (folded[i] >= 'a' && folded[i] <= 'z') {
      folded[i] = static_cast<char>(folded[i] - 'a' + 'A');
    }
    return true;
  });
  return folded;
}

}  // namespace kestrune::dospath
