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

namespace {

std::optional<platform::Encoding> encodingNamed(std::string_view name) {
  using platform::Encoding;
  if (name == "shift-jis" || name == "shift_jis" || name == "sjis" || name == "cp932") {
    return Encoding::kShiftJis;
  }
  if (name == "utf-8" || name == "utf8") return Encoding::kUtf8;
  if (name == "euc-jp" || name == "eucjp") return Encoding::kEucJp;
  if (name == "utf-16" || name == "utf16") return Encoding::kUtf16Le;
  return std::nullopt;
}

// Reads `argument` when it is one of the encoding options; false, leaving
// `options`, when it is none. A bad value sets options.badValue.
bool readEncodingOption(std::string_view argument, RunOptions& options) {
  auto valueOf = [&](std::string_view name) -> std::optional<std::string_view> {
    if (argument.substr(0, name.size()) != name) return std::nullopt;
    return argument.substr(name.size());
  };
  TextEncodings& e = options.encodings;
  if (argument == "--check") {
    e.check = true;
  } else if (const auto from = valueOf("--from=")) {
    if (*from == "auto") {
      e.from.reset();
    } else if (const auto named = encodingNamed(*from)) {
      // UTF-16 is either way round, as its byte-order mark tells.
      e.from = named;
    } else {
      options.badValue = std::string(argument);
    }
    options.wrap.utf8Text = e.from == platform::Encoding::kUtf8;
  } else if (const auto to = valueOf("--to=")) {
    const auto named = encodingNamed(*to);
    if (named && *named != platform::Encoding::kUtf16Le) {
      e.to = named;
    } else {
      options.badValue = std::string(argument);
    }
  } else if (const auto eol = valueOf("--eol=")) {
    if (*eol == "crlf" || *eol == "lf") {
      e.crlf = *eol == "crlf";
    } else {
      options.badValue = std::string(argument);
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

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
    if (readEncodingOption(argument, options)) {
      ++index;
      if (options.badValue) break;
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
        if (option == 'u' || option == 'U') options.encodings.from = platform::Encoding::kUtf8;
        break;
    }
    if (options.request != RunOptions::Request::kRun) break;
  }
  options.firstTarget = index;
  const TextEncodings& e = options.encodings;
  options.convertsEncodings = e.decodes() || e.crlf || (e.to && e.to != e.from);
  options.targetsWithoutShiftJis.insert(withoutShiftJis.lower_bound(index),
                                        withoutShiftJis.end());
  return options;
}

}  // namespace kestrune
