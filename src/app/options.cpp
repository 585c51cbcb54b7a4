#include "app/options.h"

#include "dospath/character_walk.h"
#include "dospath/path_helpers.h"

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

std::optional<WrapSettings::LineBreak> lineBreakLevel(std::string_view value) {
  std::string folded(value);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "loose" || folded == "l") return WrapSettings::kLoose;
  if (folded == "normal" || folded == "n") return WrapSettings::kNormal;
  if (folded == "strict" || folded == "s") return WrapSettings::kStrict;
  return std::nullopt;
}

namespace {

void setWidth(std::int16_t& field, std::string_view value) {
  const long long n = readOptionNumber(value);
  if (n >= 2 && n <= 9999) field = static_cast<std::int16_t>(n);
}

}  // namespace

void applyLetterOption(WrapSettings& s, char optionCharacter,
                       std::string_view value) {
  char c = optionCharacter;
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  switch (c) {
    case 'A':
      s.dropFullWidthSpace = 1;
      break;
    case 'E':
      s.keepHalfWidthWords = 1;
      break;
    case 'H':
      s.hangPunctuation = 1;
      break;
    case 'K':
      s.keepFullWidthDigits = 1;
      break;
    case 'O':
      s.keepFullWidthWords = 1;
      s.keepFullWidthDigits = 1;
      break;
    case 'N':
      s.narrowAmbiguous = 1;
      break;
    case 'R':
      s.keepNotation = 1;
      break;
    case 'S':
      s.dropHalfWidthSpace = 1;
      break;
    case 'T':
      setWidth(s.tabWidth, value);
      break;
    case 'U':
      s.utf8Text = 1;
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

bool namesHostRoot(std::string_view argument, platform::FileSystem& files) {
  if (argument.size() < 2 || argument[0] != '/') return false;
  std::size_t end = argument.size();
  bool wildcard = false;
  dospath::forEachCharacterStart(argument, 1, [&](std::size_t i) {
    const char c = argument[i];
    if (c == '/' || c == '\\') {
      end = i;
      return false;
    }
    wildcard = wildcard || c == '*' || c == '?';
    return true;
  });
  if (wildcard || end == 1) return false;
  return files.isRootEntry(argument.substr(1, end - 1));
}

RunOptions readOptions(int argc, char* const* argv, platform::FileSystem& files,
                       const ArgumentsWithoutShiftJis& withoutShiftJis) {
  RunOptions options;
  int index = 1;
  while (index < argc) {
    // On Linux everybody types these; by the option syntax they would set
    // an output pattern, which nobody means.
    const std::string_view argument = argv[index];
    if (argument == "--help") {
      options.request = RunOptions::Request::kHelp;
      options.longHelp = true;
      break;
    }
    if (argument == "--version") {
      options.request = RunOptions::Request::kVersion;
      break;
    }
    if (argument == "--hang") {
      options.wrap.hangPunctuation = 1;
      ++index;
      continue;
    }
    if (constexpr std::string_view kLineBreak = "--line-break=";
        argument.substr(0, kLineBreak.size()) == kLineBreak) {
      const std::string_view value = argument.substr(kLineBreak.size());
      if (const auto level = lineBreakLevel(value)) {
        options.wrap.lineBreak = *level;
      } else if (!options.unknownLineBreak) {
        options.unknownLineBreak = std::string(value);
      }
      ++index;
      continue;
    }
    // Option reading stops at a path from the host's root as it does at
    // any other target.
    if (namesHostRoot(argument, files)) break;
    char option = '\0';
    const int optionIndex = index;
    const std::optional<std::string_view> value =
        nextOption(argc, argv, index, option);
    if (!value) break;
    switch (option) {
      case '?':
        options.request = RunOptions::Request::kHelp;
        break;
      case '*':
        options.recursive = true;
        break;
      case '_':
        options.sortDirection = 1;
        break;
      case '^':
        options.sortDirection = -1;
        break;
      case 'j':
      case 'J': {
        // Out of range, it changes nothing, as for the widths.
        const long long jobs = readOptionNumber(*value);
        if (jobs >= 1 && jobs <= 9999) options.jobs = static_cast<int>(jobs);
        break;
      }
      case 'l':
      case 'L':
        if (const auto level = lineBreakLevel(*value)) {
          options.wrap.lineBreak = *level;
        } else if (!options.unknownLineBreak) {
          options.unknownLineBreak = std::string(*value);
        }
        break;
      case '~':
      case '-':
        options.outputPattern = std::string(*value);
        dospath::slashesToBackslashes(options.outputPattern->data());
        options.placement = option == '~' ? Placement::kWithoutTargetDirectory
                                          : Placement::kWithTargetDirectory;
        if (const auto unnamed = withoutShiftJis.find(optionIndex);
            unnamed != withoutShiftJis.end()) {
          // The option's two bytes are ASCII, shown as themselves.
          options.patternWithoutShiftJis = unnamed->second.substr(2);
        } else {
          options.patternWithoutShiftJis.reset();
        }
        break;
      default:
        applyLetterOption(options.wrap, option, *value);
        break;
    }
    if (options.request != RunOptions::Request::kRun) break;
  }
  options.firstTarget = index;
  options.targetsWithoutShiftJis.insert(withoutShiftJis.lower_bound(index),
                                        withoutShiftJis.end());
  return options;
}

}  // namespace kestrune
