// The option syntax, the letter options, and the options of a command line
// read into one value.
#ifndef KESTRUNE_APP_OPTIONS_H_
#define KESTRUNE_APP_OPTIONS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/text_encodings.h"
#include "platform/file_system.h"
#include "wrap/wrap_settings.h"

namespace kestrune {

// Where an output pattern given by an option is placed.
enum class Placement {
  kNotChosen,              // the profile's default
  kWithoutTargetDirectory, // "~": as written
  kWithTargetDirectory,    // "-": inside the target's directory
};

// The arguments that have no Shift-JIS form (on a UTF-8 host, those with a
// character that code page 932 lacks), by index in argv, each as a message
// names it (platform::HostNames::shown). Their bytes name nothing inside and
// are never read as Shift-JIS.
using ArgumentsWithoutShiftJis = std::map<int, std::string>;

// A long option that the reading refused. The run stops on it, before
// anything is read: a name typed wrong or a value out of range would
// otherwise convert a tree with settings nobody chose.
struct OptionError {
  enum class Kind {
    kUnknown,       // no option of that name
    kMissingValue,  // "--width" last, "--width=" or "--width ''"
    kValueNotTaken, // "--quiet=yes"
    kBadValue,      // "--width=0", "--sort=up"
  };
  Kind kind = Kind::kUnknown;
  std::string option;   // "--width", as typed
  std::string value;    // as typed, or as a message names it
  std::string values;   // what the option takes, "2..9999"
};

// What the arguments in front of the first target argument ask for.
struct RunOptions {
  enum class Request { kRun, kHelp, kVersion };
  // kHelp and kVersion end the reading where they stand: the settings are
  // those of the options before them.
  Request request = Request::kRun;
  // Asked by --help: the help lists the long options and the letters that
  // the original /? help does not have, on standard output.
  bool longHelp = false;
  // Set when a long option was refused; the reading stopped there, and the
  // other fields hold the options before it.
  std::optional<OptionError> error;
  // The value of a /l that names no line-breaking level; the reading
  // stopped there, as for a refused long option.
  std::optional<std::string> unknownLineBreak;
  // "q": no start line, no progress lines, no end line.
  bool quiet = false;
  WrapSettings wrap;
  bool recursive = false;
  std::int8_t sortDirection = 0;  // 1 ascending, -1 descending
  // As written, with "/" taken as "\"; an empty one means standard output.
  std::optional<std::string> outputPattern;
  Placement placement = Placement::kNotChosen;
  // The output pattern as a message names it, when its argument has no
  // Shift-JIS form: no output can be named after it.
  std::optional<std::string> patternWithoutShiftJis;
  // The target arguments without a Shift-JIS form, each passed by.
  ArgumentsWithoutShiftJis targetsWithoutShiftJis;
  // How many inputs are converted at once, from "j" (1..9999); 0 when no
  // option chose, which leaves it to the run.
  int jobs = 0;
  // --from, --to, --eol and --check; "u" is --from=utf-8. The letter's
  // setting (wrap.utf8Text) follows the last of the two.
  TextEncodings encodings;
  // Whether any of them asks for more than the letter options can: the
  // texts then go through the conversions at the edges.
  bool convertsEncodings() const {
    return encodings.changesEncoding() || encodings.crlf;
  }
  // Index in argv of the first target argument; argc when there is none.
  int firstTarget = 1;
};

// Reads the options of `argv` (element 0 is the program name) up to the
// first target argument, or up to a request for the help or the version,
// or up to a refused long option. `files` tells an absolute host path from
// an option (namesHostRoot).
//
// An argument that begins with "--" and a letter is a long option,
// "--name", "--name=value" or "--name value" for one that takes a value;
// names are matched whole and exactly. "--" alone ends the options: every
// argument after it is a target. Every other argument that begins with "-"
// or "/" is a letter option (nextOption), "---x" and "--*.ke" too.
RunOptions readOptions(int argc, char* const* argv, platform::FileSystem& files,
                       const ArgumentsWithoutShiftJis& withoutShiftJis = {});

// True when `argument` begins with "/" and its first component, which holds
// no wildcard, names an entry of the host's root: /home/user/a.txt and
// /tmp/*.txt are targets, while /w40, /~OUT/*.KE, /* and /? name nothing
// there and stay options.
bool namesHostRoot(std::string_view argument, platform::FileSystem& files);

// An argument whose first byte is "-" or "/" is an option: its second byte is
// the option character (NUL for a bare prefix, which has no effect) and the
// rest is its value. Returns the value and advances `index` past the
// argument; returns none, leaving `index`, for the first target argument.
std::optional<std::string_view> nextOption(int argc, char* const* argv,
                                           int& index, char& optionCharacter);

// Applies a letter option (either case) to `settings`. Characters that match
// no option, and numbers outside 2..9999, change nothing.
void applyLetterOption(WrapSettings& settings, char optionCharacter,
                       std::string_view value);

// The names of every long option, without their "--", in the order the
// help lists them.
std::vector<std::string_view> longOptionNames();

// The level named by `value` of /l or --line-break: loose, normal or strict,
// or their first letters; none for anything else.
std::optional<WrapSettings::LineBreak> lineBreakLevel(std::string_view value);

// Reads a decimal number as the C library's atoi does (leading white space,
// one sign, digits up to the first non-digit; none reads as 0), saturating
// instead of overflowing so that huge values stay out of range.
long long readOptionNumber(std::string_view value);

}  // namespace kestrune

#endif  // KESTRUNE_APP_OPTIONS_H_
