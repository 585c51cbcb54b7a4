// The name rules of a directory search, shared by the host's search and the
// in-memory fake so that the two cannot drift.
#ifndef KESTRUNE_DOSPATH_WILDCARD_H_
#define KESTRUNE_DOSPATH_WILDCARD_H_

#include <string_view>

namespace kestrune::dospath {

// True when `name` matches `pattern` by the 8.3 wildcard rules, without
// regard to case, and with no limit on the length of either field.
//
// Both are case folded (foldNameCase) and split at their last "." that starts
// a character into base and extension; no "." means an empty extension. Each
// pattern field is matched against the name's field of the same kind:
// - "*" matches whatever is left of the field, so pattern bytes after it in
//   that field are ignored ("*A.TXT" finds B.TXT, as on MS-DOS);
// - "?" matches any one byte, or nothing once the name's field has ended;
// - every other byte matches itself.
// "?" stands for one byte, not one character: a two-byte character needs
// "??", as on the original platform, which matched names byte by byte. A
// byte after a lead byte in the pattern is literal, even "?" or "*".
//
// So "*.*" finds every name, "*" and "README." only names without an
// extension, and "*.TXT" finds 53194_ruby_44732.txt.
bool matchesDosWildcard(std::string_view name, std::string_view pattern);

// A name beginning with ".", except "." and ".." themselves: a search with
// wildcards passes it by silently, as a shell's does, but a name typed
// whole reaches it.
bool isHiddenName(std::string_view name);

// False for a name that no program path can reach: one that holds "\" where
// a character starts, and one that begins with a letter and ":", which a
// program path takes for a drive.
bool isAddressableName(std::string_view name);

// What a search with wildcards yields: neither hidden nor unaddressable.
bool isSearchableName(std::string_view name);

// True when `pattern` holds "*" or "?" where a character starts.
bool hasWildcard(std::string_view pattern);

}  // namespace kestrune::dospath

#endif  // KESTRUNE_DOSPATH_WILDCARD_H_
