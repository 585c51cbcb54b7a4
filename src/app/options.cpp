#include "app/options.h"

#include <string>

#include "app/messages.h"
#include "platform/standard_streams.h"
#include "wrap/wrap_settings.h"

namespace kestrune {

std::optional<std::string_view> nextOption(int argc, char* const* argv,
                                           int& index, char& optionCharacter) {
  if (index >= argc) return std::nullopt;
  const std::string_view argument = argv[index];
  if (argument.empty() || (argument[0] != '-' && argument[0] != '/')) {
    return std::nullopt;
  }
  ++index;
  optionCharacter = argument.size() > 1 ? argument[1] : '\0';
  return argument.size() > 2 ? argument.substr(2) : std::string_view();
}

long long readOptionNumber(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() &&
         (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) {
    ++i;
  }
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  constexpr long long kCeiling = 1000000000LL;  // far above any width
  long long number = 0;
  for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
    if (number < kCeiling) number = number * 10 + (value[i] - '0');
  }
  return negative ? -number : number;
}

namespace {

void setWidth(std::int16_t& field, std::string_view value) {
  const long long n = readOptionNumber(value);
  if (n >= 2 && n <= 9999) field = static_cast<std::int16_t>(n);
}

}  // namespace

void applyLetterOption(char optionCharacter, std::string_view value) {
  char c = optionCharacter;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  WrapSettings& s = wrapSettings;
  switch (c) {
    case 'A':
      s.dropFullWidthSpace = 1;
      break;
    case 'E':
      s.keepHalfWidthWords = 1;
      break;
    case 'K':
      s.keepFullWidthDigits = 1;
      break;
    case 'O':
      s.keepFullWidthWords = 1;
      s.keepFullWidthDigits = 1;
      break;
    case 'S':
      s.dropHalfWidthSpace = 1;
      break;
    case 'T':
      setWidth(s.tabWidth, value);
      break;
    case 'W':
      setWidth(s.lineWidth, value);
      break;
    case 'Z':
      s.keepHalfWidthWords = s.dropHalfWidthSpace = s.keepFullWidthWords =
          s.keepFullWidthDigits = s.dropFullWidthSpace = 1;
      break;
    default:
      break;
  }
}

void printHelp(const RunProfile& profile) {
  platform::TextOutput& err = platform::standardError();
  err.write(text::kHelp1);
  if (profile.defaultExtension != nullptr) err.write(profile.defaultExtension);
  err.write(text::kHelp2);
  if (profile.defaultOutputPattern != nullptr) {
    err.write(profile.defaultOutputPattern);
  }
  err.write(text::kHelp3);
  err.write(std::to_string(wrapSettings.lineWidth));
  err.write(text::kHelp4);
  err.write(std::to_string(wrapSettings.tabWidth));
  err.write(text::kHelp5);
}

}  // namespace kestrune
