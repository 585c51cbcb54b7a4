#include "dospath/wildcard.h"

#include <string>

#include "dospath/character_walk.h"
#include "dospath/program_path.h"

namespace kestrune::dospath {
namespace {

// Position of the last "." that starts a character, or npos.
std::size_t lastDot(std::string_view s) {
  std::size_t dot = std::string_view::npos;
  forEachCharacterStart(s, 0, [&](std::size_t i) {
    if (s[i] == '.') dot = i;
    return true;
  });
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
  bool matched = true;
  bool decided = false;
  forEachCharacterStart(pattern, 0, [&](std::size_t p) {
    const char c = pattern[p];
    if (characterLength(pattern, p) == 2) {
      // Lead and trail are compared as they are; the trail is no wildcard.
      const std::string_view character = pattern.substr(p, 2);
      if (name.substr(n, character.size()) != character) {
        matched = false;
        decided = true;
        return false;
      }
      n += character.size();
    } else if (c == '*') {
      decided = true;
      return false;
    } else if (c == '?') {
      if (n < name.size()) ++n;
    } else {
      if (n >= name.size() || name[n] != c) {
        matched = false;
        decided = true;
        return false;
      }
      ++n;
    }
    return true;
  });
  return decided ? matched : n == name.size();
}

}  // namespace

bool matchesDosWildcard(std::string_view name, std::string_view pattern) {
  const std::string foldedName = foldNameCase(name);
  const std::string foldedPattern = foldNameCase(pattern);
  const Fields n = splitFields(foldedName);
  const Fields p = splitFields(foldedPattern);
  return matchesField(n.base, p.base) && matchesField(n.extension, p.extension);
}

bool hasWildcard(std::string_view pattern) {
  bool found = false;
  forEachCharacterStart(pattern, 0, [&](std::size_t i) {
    found = pattern[i] == '*' || pattern[i] == '?';
    return !found;
  });
  return found;
}

bool isHiddenName(std::string_view name) {
  return !name.empty() && name[0] == '.' && name != "." && name != "..";
}

bool isAddressableName(std::string_view name) {
  if (name.empty()) return false;
  // At the start of a path "X:" is a drive, which the host's paths drop: in
  // the working directory such a name would stand for another file, and a
  // recursion into it would search the host's root, the whole disk.
  const auto first = static_cast<unsigned char>(name[0]);
  if (name.size() >= 2 && name[1] == ':' &&
      ((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z'))) {
    return false;
  }
  bool separatorFound = false;
  forEachCharacterStart(name, 0, [&](std::size_t i) {
    separatorFound = name[i] == '\\';
    return !separatorFound;
  });
  return !separatorFound;
}

bool isSearchableName(std::string_view name) {
  return !isHiddenName(name) && isAddressableName(name);
}

}  // namespace kestrune::dospath
