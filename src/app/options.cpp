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
  // An empty view still counts as a value. Only nullopt means "not an option", so "/e" does not
  // end the reading.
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
    // Once the number reaches the ceiling, further digits are read but ignored. Eleven nines stop
    // at 9,999,999,999 after the tenth digit, far from overflow and still out of every accepted
    // range.
    if (number < kCeiling) number = number * 10 + (value[i] - '0');
  }
  return negative ? -number : number;
}

std::optional<WrapSettings::LineBreak> lineBreakLevel(std::string_view value) {
  if (value == "loose" || value == "l") return WrapSettings::kLoose;
  if (value == "normal" || value == "n") return WrapSettings::kNormal;
  if (value == "strict" || value == "s") return WrapSettings::kStrict;
  return std::nullopt;
}

namespace {

void setWidth(std::int16_t& field, std::string_view value) {
  const long long n = readOptionNumber(value);
  // The range is tested before the cast: 65538 narrowed first would become 2 and pass. A refused
  // number keeps the earlier width, so "/w40 /w1" leaves 40.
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
  // With "//" the component is empty and end is still 1.
  if (wildcard || end == 1) return false;
  return files.isRootEntry(argument.substr(1, end - 1));
}

namespace {

// What the option character `option` with `value` does to `options`, the
// same whether a letter or a long option asked. `shownValue` is the value
// as a message names it when its argument has no Shift-JIS form, else null.
void applyOption(RunOptions& options, char option, std::string_view value,
                 const std::string* shownValue) {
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
    case 'q':
    case 'Q':
      options.quiet = true;
      break;
    case 'j':
    case 'J': {
      // Out of range, it changes nothing, as for the widths.
      const long long jobs = readOptionNumber(value);
      if (jobs >= 1 && jobs <= 9999) options.jobs = static_cast<int>(jobs);
      break;
    }
    case 'l':
    case 'L':
      if (const auto level = lineBreakLevel(value)) {
        options.wrap.lineBreak = *level;
      } else {
        options.unknownLineBreak = std::string(shownValue != nullptr ? *shownValue : value);
      }
      break;
    case '~':
    case '-':
      options.outputPattern = std::string(value);
      dospath::slashesToBackslashes(options.outputPattern->data());
      options.placement = option == '~' ? Placement::kWithoutTargetDirectory
                                        : Placement::kWithTargetDirectory;
      if (shownValue != nullptr) {
        options.patternWithoutShiftJis = *shownValue;
      } else {
        options.patternWithoutShiftJis.reset();
      }
      break;
    default:
      applyLetterOption(options.wrap, option, value);
      if (option == 'u' || option == 'U') options.encodings.from = platform::Encoding::kUtf8;
      break;
  }
}

// A long option: its name, what it takes, and what it does. Each long
// option is one row of kLongOptions.
struct LongOption {
  std::string_view name;
  // What the option takes, as a refusal names it; empty for an option that
  // takes no value.
  std::string_view values;
  // Applies the option with `value` (empty for one that takes none);
  // `shown` as for applyOption. False refuses the value, changing nothing.
  bool (*apply)(RunOptions& options, std::string_view value, const std::string* shown);
};

// Digits only, within 2..9999 (1..9999 for the jobs): a long option is
// typed by someone who reads what the program says, so "40x" and "1" are
// refused, where the letters take them as the original program did.
bool isNumberIn(std::string_view value, int low, int high) {
  if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos) {
    return false;
  }
  const std::size_t first = value.find_first_not_of('0');
  if (first == std::string_view::npos) return low <= 0;
  if (value.size() - first > 4) return false;
  int number = 0;
  for (std::size_t i = first; i < value.size(); ++i) number = number * 10 + (value[i] - '0');
  return number >= low && number <= high;
}

template <char kLetter>
bool letter(RunOptions& options, std::string_view, const std::string*) {
  applyOption(options, kLetter, {}, nullptr);
  return true;
}

template <char kLetter, int kLow>
bool number(RunOptions& options, std::string_view value, const std::string*) {
  if (!isNumberIn(value, kLow, 9999)) return false;
  applyOption(options, kLetter, value, nullptr);
  return true;
}

// "-" is standard output, as for most tools that write files.
template <char kLetter>
bool pattern(RunOptions& options, std::string_view value, const std::string* shown) {
  if (value == "-") value = {};
  applyOption(options, kLetter, value, value.empty() ? nullptr : shown);
  return true;
}

bool sort(RunOptions& options, std::string_view value, const std::string*) {
  if (value == "ascending") {
    applyOption(options, '_', {}, nullptr);
  } else if (value == "descending") {
    applyOption(options, '^', {}, nullptr);
  } else {
    return false;
  }
  return true;
}

std::optional<platform::Encoding> encodingNamed(std::string_view name) {
  using platform::Encoding;
  if (name == "shift-jis" || name == "cp932") return Encoding::kShiftJis;
  if (name == "utf-8") return Encoding::kUtf8;
  if (name == "euc-jp") return Encoding::kEucJp;
  // Either byte order, as the byte-order mark tells.
  if (name == "utf-16") return Encoding::kUtf16Le;
  return std::nullopt;
}

// "u" is --from=utf-8: the letter's setting follows the last of the two.
bool from(RunOptions& options, std::string_view value, const std::string*) {
  std::optional<platform::Encoding> named;
  if (value != "auto") {
    named = encodingNamed(value);
    if (!named) return false;
  }
  options.encodings.from = named;
  options.wrap.utf8Text = named == platform::Encoding::kUtf8;
  return true;
}

bool to(RunOptions& options, std::string_view value, const std::string*) {
  const std::optional<platform::Encoding> named = encodingNamed(value);
  if (!named || *named == platform::Encoding::kUtf16Le) return false;
  options.encodings.to = named;
  return true;
}

bool eol(RunOptions& options, std::string_view value, const std::string*) {
  if (value != "crlf" && value != "lf") return false;
  options.encodings.crlf = value == "crlf";
  return true;
}

bool lineBreak(RunOptions& options, std::string_view value, const std::string*) {
  // Only the letter takes a level by its first letter (/ln).
  if (!lineBreakLevel(value) || value.size() == 1) return false;
  applyOption(options, 'l', value, nullptr);
  return true;
}

bool check(RunOptions& options, std::string_view, const std::string*) {
  options.encodings.check = true;
  return true;
}

bool longHelp(RunOptions& options, std::string_view, const std::string*) {
  applyOption(options, '?', {}, nullptr);
  options.longHelp = true;
  return true;
}

bool version(RunOptions& options, std::string_view, const std::string*) {
  options.request = RunOptions::Request::kVersion;
  return true;
}

// In the order of the help.
const LongOption kLongOptions[] = {
    {"recursive", "", letter<'*'>},
    {"sort", "ascending|descending", sort},
    {"stdout", "", letter<'~'>},
    {"output", "PATTERN|-", pattern<'~'>},
    {"output-beside", "PATTERN|-", pattern<'-'>},
    {"width", "2..9999", number<'w', 2>},
    {"tab-width", "2..9999", number<'t', 2>},
    {"keep-words", "", letter<'e'>},
    {"drop-space", "", letter<'s'>},
    {"keep-full-width-words", "", letter<'o'>},
    {"keep-full-width-digits", "", letter<'k'>},
    {"drop-full-width-space", "", letter<'a'>},
    {"all-rules", "", letter<'z'>},
    {"keep-notation", "", letter<'r'>},
    {"utf-8", "", letter<'u'>},
    {"narrow-ambiguous", "", letter<'n'>},
    {"line-break", "loose|normal|strict", lineBreak},
    {"hang", "", letter<'h'>},
    {"from", "shift-jis|cp932|utf-8|euc-jp|utf-16|auto", from},
    {"to", "shift-jis|cp932|utf-8|euc-jp", to},
    {"eol", "crlf|lf", eol},
    {"check", "", check},
    {"jobs", "1..9999", number<'j', 1>},
    {"quiet", "", letter<'q'>},
    {"help", "", longHelp},
    {"version", "", version},
};

bool isLongOption(std::string_view argument) {
  if (argument.size() < 3 || argument[0] != '-' || argument[1] != '-') return false;
  const char c = argument[2];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the long option at `index` (and its value after it, when it takes
// one and has no "="), and moves `index` past what it read. A refusal goes
// to options.error.
void readLongOption(int argc, char* const* argv, int& index, RunOptions& options,
                    const ArgumentsWithoutShiftJis& withoutShiftJis) {
  const int at = index++;
  const std::string_view argument = argv[at];
  const std::size_t equals = argument.find('=');
  const std::string_view name =
      argument.substr(2, equals == std::string_view::npos ? std::string_view::npos : equals - 2);
  // The name and the "=" are ASCII in any argument that names an option;
  // an argument without a Shift-JIS form shows its own bytes in a message.
  const auto shownArgument = [&](int i) -> const std::string* {
    const auto found = withoutShiftJis.find(i);
    return found == withoutShiftJis.end() ? nullptr : &found->second;
  };
  const LongOption* row = nullptr;
  for (const LongOption& option : kLongOptions) {
    if (option.name == name) row = &option;
  }
  OptionError error;
  error.option = "--" + std::string(name);
  if (row == nullptr) {
    if (const std::string* shown = shownArgument(at)) {
      error.option = shown->substr(0, equals);
    }
    options.error = error;
    return;
  }
  error.values = std::string(row->values);
  std::string_view value;
  std::optional<std::string> shown;
  bool hasValue = false;
  if (equals != std::string_view::npos) {
    value = argument.substr(equals + 1);
    hasValue = true;
    if (const std::string* whole = shownArgument(at)) shown = whole->substr(equals + 1);
  } else if (!row->values.empty() && index < argc) {
    value = argv[index];
    hasValue = true;
    if (const std::string* whole = shownArgument(index)) shown = *whole;
    ++index;
  }
  error.value = shown ? *shown : std::string(value);
  if (row->values.empty()) {
    if (hasValue) {
      error.kind = OptionError::Kind::kValueNotTaken;
      options.error = error;
      return;
    }
  } else if (value.empty()) {
    error.kind = OptionError::Kind::kMissingValue;
    options.error = error;
    return;
  }
  if (!row->apply(options, value, shown ? &*shown : nullptr)) {
    error.kind = OptionError::Kind::kBadValue;
    options.error = error;
  }
}

}  // namespace

std::vector<std::string_view> longOptionNames() {
  std::vector<std::string_view> names;
  for (const LongOption& option : kLongOptions) names.push_back(option.name);
  return names;
}

RunOptions readOptions(int argc, char* const* argv, platform::FileSystem& files,
                       const ArgumentsWithoutShiftJis& withoutShiftJis) {
  RunOptions options;
  int index = 1;
  while (index < argc) {
    const std::string_view argument = argv[index];
    if (argument == "--") {
      ++index;
      break;
    }
    if (isLongOption(argument)) {
      readLongOption(argc, argv, index, options, withoutShiftJis);
      if (options.error || options.request != RunOptions::Request::kRun) break;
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
    std::optional<std::string> shown;
    if (const auto unnamed = withoutShiftJis.find(optionIndex);
        unnamed != withoutShiftJis.end()) {
      // The option's two bytes are ASCII, shown as themselves.
      shown = unnamed->second.substr(2);
    }
    applyOption(options, option, *value, shown ? &*shown : nullptr);
    if (options.request != RunOptions::Request::kRun || options.unknownLineBreak) break;
  }
  options.firstTarget = index;
  options.targetsWithoutShiftJis.insert(withoutShiftJis.lower_bound(index),
                                        withoutShiftJis.end());
  return options;
}

}  // namespace kestrune
