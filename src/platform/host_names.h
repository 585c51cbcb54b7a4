// Host names on a UTF-8 host. Inside, a name is the program's Shift-JIS
// (code page 932) bytes, as everywhere; a Linux user's names are UTF-8. The
// conversion happens here, at the boundary, for every name found, resolved
// or created, and for the command line.
#ifndef KESTRUNE_PLATFORM_HOST_NAMES_H_
#define KESTRUNE_PLATFORM_HOST_NAMES_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Thread-safe: every member may be called from several threads at once.
class HostNames {
 public:
  // `utf8` false: names are bytes, as the program sees them.
  explicit HostNames(bool utf8);
  ~HostNames();
  HostNames(const HostNames&) = delete;
  HostNames& operator=(const HostNames&) = delete;

  bool utf8() const { return utf8_; }

  // The host name that a program name stands for: its UTF-8 form, or its
  // bytes when they are no code page 932 text (a name found as bytes) or
  // all ASCII.
  std::string toHost(std::string_view programName) const;
  // The program name of a host name: its code page 932 form; its bytes when
  // it is no UTF-8 (Shift-JIS names of old archives keep working) or all
  // ASCII; none when it is UTF-8 with a character that code page 932 lacks.
  // A character that converts one way only counts as lacking: U+2212 and
  // U+FF0D both become 81 7C, which reads back as U+FF0D, so a−b.txt taken
  // as 81 7C would name a－b.txt beside it, and an output made from it
  // would be called otherwise than its input.
  std::optional<std::string> toProgram(std::string_view hostName) const;
  // For a notice: the host name in code page 932, each character that it
  // lacks as kHostCharacterMark and the character's UTF-8 bytes: a UTF-8
  // error stream shows the character itself, the reporter writes <U+XXXX>
  // to any other (escapeHostCharacters).
  std::string shown(std::string_view hostName) const;

 private:
  // A new iconv_t to UTF-8 or from it, or null.
  static void* openConverter(bool toUtf8);
  std::optional<std::string> convert(bool toUtf8, std::string_view in) const;

  bool utf8_;
  // The converters not in use (iconv_t): [0] UTF-8 to code page 932,
  // [1] code page 932 to UTF-8.
  mutable std::vector<void*> spare_[2];
  mutable std::mutex spareLock_;
};

// In a message, a character of a host name that code page 932 lacks: this
// byte, then the character's UTF-8 bytes. No name, argument or message text
// holds a NUL byte otherwise, so the mark is never mistaken for text.
constexpr char kHostCharacterMark = '\0';

// `message` for a stream of code page 932 text: each marked character as
// <U+XXXX>, the rest as it is.
std::string escapeHostCharacters(std::string_view message);

// The command line as the program reads it.
struct CommandLine {
  // Element 0 and every argument converted by HostNames::toProgram; an
  // argument it cannot convert as its bytes, which name nothing inside.
  std::vector<std::string> arguments;
  // Those arguments by index, each as HostNames::shown gives it.
  std::map<int, std::string> withoutShiftJis;
};
CommandLine programArguments(int argc, char* const* argv, const HostNames& names);

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_HOST_NAMES_H_
