#include "platform/dos_wildcard.h"

#include <string>

#include "platform/dos_path.h"
#include "platform/program_path.h"

namespace kestrune::platform {
namespace {

// Position of the last "." that starts a character, or npos.
std::size_t lastDot(std::string_view s) {
  std::size_t dot = std::string_view::npos;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (isPathLeadByte(c)) {
      ++i;
    } else if (c == '.') {
      dot = i;
    }
  }
  return dot;
}

struct Fields {
  std::string_view base;
  std::string_view extension;
};

Fields splitFields(std::string_view s) {
  const std::size_t dot = lastDot(s);
  if (dot == std::string_view::npos) return {s, {}};
  return {s.substr(0, dot), s.substr(dot + 1)};
}

bool matchesField(std::string_view name, std::string_view pattern) {
  std::size_t n = 0;
  for (std::size_t p = 0; p < pattern.size(); ++p) {
    const unsigned char c = static_cast<unsigned char>(pattern[p]);
    if (isPathLeadByte(c)) {
      // Lead and trail are compared as they are; the trail is no wildcard.
      const std::size_t width = p + 1 < pattern.size() ? 2 : 1;
      if (name.substr(n, width) != pattern.substr(p, width)) return false;
      n += width;
      p += width - 1;
    } else if (c == '*') {
      return true;
    } else if (c == '?') {
      if (n < name.size()) ++n;
    } else {
      if (n >= name.size() || name[n] != pattern[p]) return false;
      ++n;
    }
  }
  return n == name.size();
}

}  // namespace

bool matchesDosWildcard(std::string_view name, std::string_view pattern) {
  const std::string foldedName = foldNameCase(name);
  const std::string foldedPattern = foldNameCase(pattern);
  const Fields n = splitFields(foldedName);
  const Fields p = splitFields(foldedPattern);
  return matchesField(n.base, p.base) && matchesField(n.extension, p.extension);
}

bool isSearchableName(std::string_view name) {
  if (name.empty()) return false;
  if (name[0] == '.' && name != "." && name != "..") return false;
  // At the start of a path "X:" is a drive, which the host's paths drop: in
  // the working directory such a name would stand for another file, and a
  // recursion into it would search the host's root, the whole disk.
  const auto first = static_cast<unsigned char>(name[0]);
  if (name.size() >= 2 && name[1] == ':' &&
      ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    return false;
  }
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (isPathLeadByte(c)) {
      ++i;
    } else if (c == '\\') {
      return false;
    }
  }
  return true;
}

}  // namespace kestrune::platform
