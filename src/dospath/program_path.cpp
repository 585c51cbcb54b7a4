/*
 * Turns the header's visitor walks into stored results, a component list and a folded string, so
 * both agree with code that calls those walks directly.
 */
#include "dospath/program_path.h"

namespace kestrune::dospath {

std::optional<ProgramPath> splitProgramPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  path = withoutDrive(path);
  ProgramPath result;
  result.absolute = !path.empty() && (path[0] == '\\' || path[0] == '/');
  const bool endsWithSeparator = forEachComponent(
      path, [&](std::string_view name) { result.components.push_back(name); });
  // For "\" or "C:\" the walk returns true without visiting a name; such a root is marked absolute
  // only.
  result.trailingSeparator = endsWithSeparator && !result.components.empty();
  return result;
}

std::string foldNameCase(std::string_view name) {
  std::string folded(name);
  forEachFoldedByte(name, [&](std::size_t i, char byte, bool) {
    folded[i] = byte;
    return true;
  });
  return folded;
}

}  // namespace kestrune::dospath
