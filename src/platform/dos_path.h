// The byte rule shared by every scan of a program path.
#ifndef KESTRUNE_PLATFORM_DOS_PATH_H_
#define KESTRUNE_PLATFORM_DOS_PATH_H_

namespace kestrune::platform {

// Lead byte of a two-byte character in a path: 0x80..0x9F or 0xE0..0xFE. The
// byte after it is its trail byte whatever its value, so a trail 0x5C is no
// separator and a trail 0x61..0x7A is no letter. Wider than the wrapper's
// rule (0x81..0x9F, 0xE0..0xFC), as the file system of the original
// platform scanned names.
constexpr bool isPathLeadByte(unsigned char c) {
  return (c >= 0x80 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFE);
}

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_DOS_PATH_H_
