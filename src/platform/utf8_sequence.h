// Where a UTF-8 sequence ends, by the rules of RFC 3629: no overlong form,
// no surrogate, nothing past U+10FFFF. Shared by the host's names and the
// text encodings, so that both take the same bytes for UTF-8.
#ifndef KESTRUNE_PLATFORM_UTF8_SEQUENCE_H_
#define KESTRUNE_PLATFORM_UTF8_SEQUENCE_H_

#include <cstddef>

namespace kestrune::platform {

// The length of the valid UTF-8 sequence at `s`, of the `left` bytes there
// (at least one), 0 where none begins there; -1 where `s` ends inside one
// that may still be valid.
inline int utf8SequenceAt(const unsigned char* s, std::size_t left) {
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (static_cast<std::size_t>(i) >= left) return -1;
    const unsigned char c = s[i];
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_UTF8_SEQUENCE_H_
