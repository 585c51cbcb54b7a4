#include "platform/utf8_error_stream.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/host_names.h"

namespace kestrune::platform {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Code page 932's own ranges, used only to decide how much an undecodable
// character spans. The wrapper and the path helpers keep rules of their own.
bool isLead(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
bool isTrail(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

class Utf8Output final : public TextOutput {
 public:
  // Binary mode: lines end in LF alone, as every other line on a UTF-8 host
  // does; a CR would show in a log as ^M.
  Utf8Output(int fd, iconv_t converter)
      : TextOutput(false), fd_(fd), converter_(converter) {}
  ~Utf8Output() override {
    discardBuffer();
    iconv_close(converter_);
  }
  bool showsHostCharacters() const override { return true; }

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override {
    // Code page 932 characters are at most two bytes, so what a write
    // leaves is one lead byte, or a marked host character cut short; it
    // waits for the rest in the next.
    if (waiting_.empty()) {
      const char* in = bytes;
      std::size_t left = size;
      const bool ok = convert(in, left);
      waiting_.assign(in, left);
      return ok;
    }
    waiting_.append(bytes, size);
    const char* in = waiting_.data();
    std::size_t left = waiting_.size();
    const bool ok = convert(in, left);
    waiting_.erase(0, waiting_.size() - left);
    return ok;
  }

  bool closeRaw() override {
    if (waiting_.empty()) return true;
    waiting_.clear();
    return writeAll(kReplacement, sizeof kReplacement - 1);
  }

 private:
  // ASCII, which code page 932 maps to itself, is copied as it stands
  // (the paths and English of every message: through the converter it cost
  // the run's thread more than its writes); the converter takes the runs
  // between. The converted bytes go out in one write where they fit.
  bool convert(const char*& in, std::size_t& left) {
    std::size_t used = 0;
    const auto send = [&] {
      const bool ok = used == 0 || writeAll(converted_, used);
      used = 0;
      return ok;
    };
    const auto append = [&](const char* bytes, std::size_t size) {
      while (size > 0) {
        if (used == sizeof converted_ && !send()) return false;
        const std::size_t n = std::min(size, sizeof converted_ - used);
        std::memcpy(converted_ + used, bytes, n);
        used += n;
        bytes += n;
        size -= n;
      }
      return true;
    };
    while (left > 0) {
      const auto* u = reinterpret_cast<const unsigned char*>(in);
      std::size_t run = 0;
      if (u[0] == static_cast<unsigned char>(kHostCharacterMark)) {
        // Already UTF-8: the character goes out as it is.
        const unsigned char lead = left > 1 ? u[1] : 0;
        const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                                   : lead >= 0xE0 && lead <= 0xEF ? 3
                                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                                  : 0;
        if (left > 1 && length == 0) {
          in += 1;
          left -= 1;
          if (!append(kReplacement, sizeof kReplacement - 1)) return false;
          continue;
        }
        if (left == 1 || left < 1 + length) break;  // the rest comes in the next write
        if (!append(in + 1, length)) return false;
        in += 1 + length;
        left -= 1 + length;
        continue;
      }
      if (u[0] < 0x80) {
        while (run < left && u[run] < 0x80 &&
               u[run] != static_cast<unsigned char>(kHostCharacterMark)) {
          ++run;
        }
        if (!append(in, run)) return false;
        in += run;
        left -= run;
        continue;
      }
      // Up to the next ASCII byte that begins a character. Every other byte
      // but a half-width katakana takes the byte after it along, whatever
      // that is: the converter then meets each pair it would meet in the
      // whole text, and finds a character cut short only at the end.
      while (run < left && u[run] >= 0x80) run += u[run] >= 0xA1 && u[run] <= 0xDF ? 1 : 2;
      if (run > left) run = left;
      const char* from = in;
      std::size_t rest = run;
      char* out = converted_ + used;
      std::size_t room = sizeof converted_ - used;
      const std::size_t result = iconv(converter_, const_cast<char**>(&from), &rest, &out, &room);
      const int error = errno;
      used = static_cast<std::size_t>(out - converted_);
      left -= static_cast<std::size_t>(from - in);
      in = from;
      if (result != static_cast<std::size_t>(-1)) continue;
      if (error == E2BIG) {
        if (!send()) return false;
        continue;
      }
      if (error == EINVAL) break;  // the last character waits for the next write
      // Anything else stops at a character the converter cannot read. Step
      // over it whole: a lead byte with a trail byte is one character, and
      // "?@" for one unassigned pair would show a character that is not
      // there.
      u = reinterpret_cast<const unsigned char*>(in);
      const std::size_t skip = left >= 2 && isLead(u[0]) && isTrail(u[1]) ? 2 : 1;
      in += skip;
      left -= skip;
      if (!append(kReplacement, sizeof kReplacement - 1)) return false;
    }
    return send();
  }

  bool writeAll(const char* bytes, std::size_t size) {
    return writeAllToDescriptor(fd_, bytes, size);
  }

  int fd_;
  iconv_t converter_;
  std::string waiting_;
  char converted_[4096];
};

// The character set of the locale that the environment names, for the
// character-type category only, without making it the process's locale.
bool userLocaleIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (locale != static_cast<locale_t>(0)) {
    const char* codeset = nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset != nullptr && namesUtf8(codeset);
    freelocale(locale);
    return utf8;
  }
  // The named locale is not installed, as in many containers that set
  // LANG=en_US.UTF-8 without locale data: its name still tells what the
  // terminal shows.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return namesUtf8(value);
  }
  return false;
}

}  // namespace

std::unique_ptr<TextOutput> newUtf8Output(int fd) {
  const iconv_t converter = iconv_open("UTF-8", "CP932");
  if (converter == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return std::make_unique<Utf8Output>(fd, converter);
}

bool namesUtf8(std::string_view name) {
  const std::size_t modifier = name.find('@');
  if (modifier != std::string_view::npos) name = name.substr(0, modifier);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(dot + 1);
  std::string folded;
  for (const char c : name) {
    if (c == '-') continue;
    folded += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded == "utf8";
}

bool isUtf8Host() {
  const char* forced = std::getenv(kHostUtf8Variable);
  if (forced != nullptr && std::string_view(forced) == "1") return true;
  if (forced != nullptr && std::string_view(forced) == "0") return false;
  return userLocaleIsUtf8();
}

namespace {

TextOutput* newMessageStream(int fd) {
  TextOutput* stream = nullptr;
  if (isUtf8Host()) {
    stream = newUtf8Output(fd).release();
  }
  if (stream == nullptr) stream = new FdOutput(fd, false);
  stream->setWriteThrough(true);
  return stream;
}

}  // namespace

TextOutput* newStandardErrorStream() { return newMessageStream(STDERR_FILENO); }

TextOutput* newStandardOutputMessageStream() { return newMessageStream(STDOUT_FILENO); }

}  // namespace kestrune::platform
