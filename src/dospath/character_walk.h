// Where the characters of a program path begin. Every scan of a path for a
// separator, a "." or a letter goes through here, so that the byte after a
// lead byte is never taken for one of them.
#ifndef KESTRUNE_DOSPATH_CHARACTER_WALK_H_
#define KESTRUNE_DOSPATH_CHARACTER_WALK_H_

#include <cstddef>
#include <string_view>

namespace kestrune::dospath {

// Lead byte of a two-byte character in a path: 0x80..0x9F or 0xE0..0xFE. The
// byte after it is its trail byte whatever its value, so a trail 0x5C is no
// separator and a trail 0x61..0x7A is no letter. Wider than the wrapper's
// rule (0x81..0x9F, 0xE0..0xFC), as the file system of the original
// platform scanned names.
constexpr bool isPathLeadByte(unsigned char c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFE);
}

// Bytes of the character that begins at `at`: 2 after a lead byte, also
// where the text ends before its trail, else 1.
constexpr std::size_t characterLength(std::string_view text, std::size_t at) {
  return isPathLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1;
}

// Calls visit(i) for every character start i of `text` from `start` on,
// which must itself be a character start, until visit returns false. A lead
// byte as the last byte is visited; the walk then ends with the text.
template <typename Visit>
constexpr void forEachCharacterStart(std::string_view text, std::size_t start,
                                     Visit&& visit) {
  for (std::size_t i = start; i < text.size(); i += characterLength(text, i)) {
    if (!visit(i)) return;
  }
}

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_CHARACTER_WALK_H_
