// The option syntax, the letter options and the help text.
#ifndef KESTRUNE_APP_OPTIONS_H_
#define KESTRUNE_APP_OPTIONS_H_

#include <optional>
#include <string_view>

#include "app/run_profile.h"

namespace kestrune {

// An argument whose first byte is "-" or "/" is an option: its second byte is
// the option character (NUL for a bare prefix, which has no effect) and the
// rest is its value. Returns the value and advances `index` past the
// argument; returns none, leaving `index`, for the first target argument.
std::optional<std::string_view> nextOption(int argc, char* const* argv,
                                           int& index, char& optionCharacter);

// Applies a letter option (either case) to wrapSettings. Characters that
// match no option, and numbers outside 2..9999, change nothing.
void applyLetterOption(char optionCharacter, std::string_view value);

// Reads a decimal number as the C library's atoi does (leading white space,
// one sign, digits up to the first non-digit; none reads as 0), saturating
// instead of overflowing so that huge values stay out of range.
long long readOptionNumber(std::string_view value);

// Writes the help to the error stream, with the profile's default extension
// and output pattern and the widths now in force.
void printHelp(const RunProfile& profile);

}  // namespace kestrune

#endif  // KESTRUNE_APP_OPTIONS_H_
