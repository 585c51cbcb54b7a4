#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/options.h"
#include "app/run_driver.h"
#include "checks/fuzz_checks.h"
#include "dospath/character_walk.h"
#include "support/fake_file_system.h"
#include "support/memory_host.h"
#include "wrap/wrap_settings.h"

namespace kestrune::fuzz {
namespace {

constexpr std::size_t kMaxArguments = 32;

// The C library's reading of a decimal number, which the width options
// follow: white space, a sign, digits. Out of range however large.
bool widthOf(const std::string& value, long long& width) {
  errno = 0;
  width = std::strtoll(value.c_str(), nullptr, 10);
  return errno == 0 && width >= 2 && width <= 9999;
}

bool isFlag(std::uint16_t f) { return f == 0 || f == 1; }

std::string checkWidth(const std::string& value, std::int16_t before, std::int16_t after) {
  long long expected = 0;
  const bool taken = widthOf(value, expected);
  if (taken ? after != expected : after != before) {
    return "width option \"" + value + "\" gave " + std::to_string(after);
  }
  const long long read = readOptionNumber(value);
  if (taken != (read >= 2 && read <= 9999) || (taken && read != expected)) {
    return "readOptionNumber(\"" + value + "\") is " + std::to_string(read);
  }
  return "";
}

// The letter options, argument by argument, with every target argument
// skipped so that the options behind it are read too.
std::string checkOptionLoop(std::vector<char*>& argv) {
  WrapSettings settings;
  const int argc = static_cast<int>(argv.size());
  for (int index = 1; index < argc;) {
    const std::string argument = argv[static_cast<std::size_t>(index)];
    const int before = index;
    char option = 'X';
    const std::optional<std::string_view> value = nextOption(argc, argv.data(), index, option);
    const bool isOption = !argument.empty() && (argument[0] == '-' || argument[0] == '/');
    if (isOption != value.has_value()) return "nextOption misjudged \"" + argument + "\"";
    if (!value) {
      if (index != before) return "nextOption moved past a target argument";
      ++index;
      continue;
    }
    if (index != before + 1 || option != (argument.size() > 1 ? argument[1] : '\0') ||
        *value != (argument.size() > 2 ? argument.substr(2) : std::string())) {
      return "nextOption took \"" + argument + "\" apart wrongly";
    }
    const WrapSettings was = settings;
    applyLetterOption(settings, option, *value);
    const WrapSettings& now = settings;
    const std::uint16_t WrapSettings::*flags[] = {
        &WrapSettings::keepHalfWidthWords, &WrapSettings::dropHalfWidthSpace,
        &WrapSettings::keepFullWidthWords, &WrapSettings::keepFullWidthDigits,
        &WrapSettings::dropFullWidthSpace};
    for (const auto flag : flags) {
      if (!isFlag(now.*flag) || now.*flag < was.*flag) return "a rule flag left 0..1 or was cleared";
    }
    const bool width = option == 'w' || option == 'W';
    const bool tab = option == 't' || option == 'T';
    const std::string text(*value);
    if (std::string failure = width ? checkWidth(text, was.lineWidth, now.lineWidth)
                                    : now.lineWidth == was.lineWidth ? "" : "lineWidth changed";
        !failure.empty()) {
      return failure;
    }
    if (std::string failure = tab ? checkWidth(text, was.tabWidth, now.tabWidth)
                                  : now.tabWidth == was.tabWidth ? "" : "tabWidth changed";
        !failure.empty()) {
      return failure;
    }
  }
  return "";
}

// Every file of the tree, by path, with its bytes.
void collectFiles(testing::FakeFileSystem& fs, const std::string& directory,
                  std::vector<std::pair<std::string, std::string>>& files) {
  for (const std::string& name : fs.names(directory)) {
    const std::string path = directory.empty() ? name : directory + "\\" + name;
    if (const std::optional<std::string> bytes = fs.contents(path)) {
      files.emplace_back(path, *bytes);
    } else {
      collectFiles(fs, path, files);
    }
  }
}

bool isOptionArgument(const char* argument) {
  return argument[0] == '-' || argument[0] == '/';
}

// The small tree that a run is tried on. Its top names are the root's, so
// that readOptions takes /DOC/... for a target in both checks alike.
void plantTree(testing::FakeFileSystem& fs) {
  fs.addFile("A.KE", "older output of A\r\n");
  fs.addFile("DOC\\B.KE", "older output of B\r\n");
  fs.addFile("OUT", "a file where a directory may be wanted\r\n");
  fs.tick();
  fs.addFile("A.TXT", "alpha beta gamma delta epsilon\r\n");
  fs.addFile("DOC\\B.TXT", "\x82\xa0\x82\xa2\x82\xa4\x82\xa6\x82\xa8\x81\x41\x81\x42\x81\x76\r\n");
  fs.addFile("DOC\\SUB\\C.TXT", "(see) [this]\tand\tthat\r\n");
  fs.addFile("\x83\x5C\\E.TXT", "under a trail 0x5C\r\n");
  // Names no path reaches: the "\" after D<0x83> is a trail, X: a drive.
  fs.addDirectory("DOC\\D\x83");
  fs.addFile("\\X:\\F.TXT", "behind a name that reads as a drive\r\n");
  fs.addFile("README", "no extension\r\n");
  fs.tick();
}

// What readOptions makes of the whole list: values in their ranges, and
// reading that stops at the first target argument or at a request.
std::string checkReadOptions(std::vector<char*>& argv, RunOptions& options) {
  const int argc = static_cast<int>(argv.size());
  testing::FakeFileSystem fs;
  plantTree(fs);
  options = readOptions(argc, argv.data(), fs);
  const WrapSettings& s = options.wrap;
  if (s.lineWidth < 2 || s.lineWidth > 9999 || s.tabWidth < 2 || s.tabWidth > 9999) {
    return "readOptions gave a width outside 2..9999";
  }
  for (const std::uint16_t flag : {s.keepHalfWidthWords, s.dropHalfWidthSpace,
                                   s.keepFullWidthWords, s.keepFullWidthDigits,
                                   s.dropFullWidthSpace}) {
    if (!isFlag(flag)) return "readOptions gave a rule flag outside 0..1";
  }
  if (options.outputPattern.has_value() != (options.placement != Placement::kNotChosen)) {
    return "an output pattern without a placement, or the other way round";
  }
  if (options.outputPattern) {
    bool slash = false;
    dospath::forEachCharacterStart(*options.outputPattern, 0, [&](std::size_t at) {
      slash = slash || (*options.outputPattern)[at] == '/';
      return !slash;
    });
    if (slash) return "a \"/\" at a character start stayed in the output pattern";
  }
  if (options.firstTarget < 1 || options.firstTarget > argc) {
    return "firstTarget " + std::to_string(options.firstTarget) + " is outside the list";
  }
  if (options.request == RunOptions::Request::kRun && !options.error) {
    bool ended = false;
    for (int i = 1; i < options.firstTarget; ++i) {
      const std::string_view argument = argv[static_cast<std::size_t>(i)];
      if (ended) return "an argument after -- was read as an option";
      if (argument == "--") {
        ended = true;
        continue;
      }
      if (isOptionArgument(argument.data()) && argument.size() > 2 && argument[1] == '-' &&
          std::isalpha(static_cast<unsigned char>(argument[2])) &&
          argument.find('=') == std::string_view::npos) {
        ++i;  // a long option's value may stand in the next argument
        continue;
      }
      if (!isOptionArgument(argument.data()) || namesHostRoot(argument, fs)) {
        return "a target argument was read as an option";
      }
      if (argument == "--help" || argument == "--version" ||
          (argument.size() > 1 && argument[1] == '?')) {
        return "a request was read past";
      }
    }
    if (options.firstTarget < argc && !ended &&
        isOptionArgument(argv[static_cast<std::size_t>(options.firstTarget)]) &&
        !namesHostRoot(argv[static_cast<std::size_t>(options.firstTarget)], fs)) {
      return "option reading stopped in front of an option";
    }
  }
  return "";
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A whole run, from the start line to the exit status, over a small tree in
// memory: it must end with a status the program knows, with the end line
// where the run was not cut short, and every file's bytes must still be
// somewhere afterwards (an input is never changed, an output is replaced
// only after its backup).
std::string checkRun(std::vector<char*>& argv, const RunOptions& options) {
  testing::MemoryHost host("standard input, wrapped\n");
  testing::FakeFileSystem& fs = host.files;
  plantTree(fs);
  std::vector<std::pair<std::string, std::string>> before;
  collectFiles(fs, "", before);

  const int status = runProgram(static_cast<int>(argv.size()), argv.data(), host.host());

  if (status != 0 && status != 1 && status != 2 && status != 3 && status != 10 &&
      status != 255) {
    return "exit status " + std::to_string(status);
  }
  const std::string& error = host.error();
  // --help and --version write to standard output alone.
  const bool onStandardOutput = options.request == RunOptions::Request::kVersion ||
                                (options.request == RunOptions::Request::kHelp && options.longHelp);
  if (onStandardOutput && (!error.empty() || host.output().empty())) {
    return "--help or --version did not write to standard output alone";
  }
  const bool quiet = options.quiet || onStandardOutput;
  if (!quiet && error.compare(0, 14, "Kestrune.exe\r\n") != 0) return "no start line";
  if (options.quiet && error.compare(0, 14, "Kestrune.exe\r\n") == 0) {
    return "a start line in a quiet run";
  }
  if (options.error && status != 255) return "a refused option did not end the run with 255";
  const bool ran = options.request == RunOptions::Request::kRun;
  // Only a path over its limit (255) ends a run without the end line; a
  // request for the help or the version never has one.
  if (!quiet &&
      ((status == 0 && ran) || status == 1 || status == 2 || status == 3 || status == 10) &&
      !endsWith(error, "\r\nEnd\r\n")) {
    return "status " + std::to_string(status) + " without the end line";
  }
  if (!ran && (status != 0 || endsWith(error, "\r\nEnd\r\n"))) {
    return "a request for the help or the version ended as a run";
  }
  std::vector<std::pair<std::string, std::string>> after;
  collectFiles(fs, "", after);
  for (const auto& [path, bytes] : before) {
    bool kept = false;
    for (const auto& file : after) kept = kept || file.second == bytes;
    if (!kept) return "the bytes of " + path + " are lost";
  }
  return "";
}

}  // namespace

std::string checkOptions(std::string_view data) {
  std::vector<std::string> arguments{"kestrune"};
  std::string current;
  for (const char c : data) {
    if (c != '\0') {
      current += c;
      continue;
    }
    arguments.push_back(std::move(current));
    current.clear();
    if (arguments.size() == kMaxArguments) break;
  }
  if (arguments.size() < kMaxArguments) arguments.push_back(std::move(current));
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  if (std::string failure = checkOptionLoop(argv); !failure.empty()) return failure;
  RunOptions options;
  if (std::string failure = checkReadOptions(argv, options); !failure.empty()) return failure;
  return checkRun(argv, options);
}

}  // namespace kestrune::fuzz
