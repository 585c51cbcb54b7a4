/*
 * Converts names between code page 932 and UTF-8 through iconv, and prepares names that do not
 * convert for messages. Each conversion borrows a converter from a pool per direction and gives it
 * back, so threads share the pool but not a converter. A host name becomes a program name only if
 * converting it back gives the same bytes. Otherwise its characters are handled one by one: those
 * without a form are marked in the text, and the marks are later turned into readable codes for
 * streams that cannot show them.
 */
#include "platform/host_names.h"

#include <iconv.h>

#include <cstdio>

#include "platform/utf8_sequence.h"

namespace kestrune::platform {
namespace {

bool isAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The length of the UTF-8 sequence at `s`, or 0 when it is none (overlong
// forms, surrogates, values past U+10FFFF and a sequence cut off included),
// with its value.
std::size_t sequenceLength(std::string_view s, char32_t& value) {
  // The mask strips the length bits of the first byte, and each later byte adds six bits. For E3
  // 81 82 the length is 3: E3 & 0F = 3, then (3 << 6) | 01 = C1, then (C1 << 6) | 02 = 3042, which
  // is U+3042.
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  const int length = utf8SequenceAt(u, s.size());
  if (length <= 0) return 0;
  value = length == 1 ? u[0] : u[0] & (0x7F >> length);
  for (int i = 1; i < length; ++i) value = (value << 6) | (u[i] & 0x3F);
  return static_cast<std::size_t>(length);
}

bool isUtf8(std::string_view s) {
  char32_t value = 0;
  while (!s.empty()) {
    const std::size_t length = sequenceLength(s, value);
    if (length == 0) return false;
    s.remove_prefix(length);
  }
  return true;
}

// All of `in` through `converter`, or none when any of it does not convert.
std::optional<std::string> convertAll(void* converter, std::string_view in) {
  const auto cd = static_cast<iconv_t>(converter);
  // Puts the converter back in its initial state, since an earlier text may have failed halfway
  // through.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  // Three bytes for each input byte is the largest growth: the half-width katakana B1 becomes EF
  // BD B1. Too little room would make iconv fail and look like a text that does not convert.
  std::string out(in.size() * 3 + 4, '\0');
  char* source = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char* target = out.data();
  std::size_t room = out.size();
  // The second call, without a source, flushes what the converter still holds. A failure of either
  // call gives up the whole text, so a half-converted name never gets out.
  if (iconv(cd, &source, &left, &target, &room) == static_cast<std::size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &target, &room) == static_cast<std::size_t>(-1)) {
    return std::nullopt;
  }
  out.resize(out.size() - room);
  return out;
}

void appendCode(std::string& out, char32_t value) {
  // The longest value, "<U+10FFFF>", takes 10 characters and the final NUL; shorter values are
  // padded to four digits, so byte 83 gives "<U+0083>".
  char code[16];
  std::snprintf(code, sizeof code, "<U+%04X>", static_cast<unsigned>(value));
  out += code;
}

}  // namespace

// Opens one converter for each direction at once, so that a host lacking either is noticed here
// and utf8_ is settled before the first name. Both become the first spares.
HostNames::HostNames(bool utf8) : utf8_(utf8) {
  if (!utf8_) return;
  void* to = openConverter(true);
  void* from = openConverter(false);
  if (to == nullptr || from == nullptr) {
    // Without a converter the names stay bytes, as on any other host.
    if (to != nullptr) iconv_close(static_cast<iconv_t>(to));
    if (from != nullptr) iconv_close(static_cast<iconv_t>(from));
    utf8_ = false;
    return;
  }
  spare_[1].push_back(to);
  spare_[0].push_back(from);
}

// Closes the spares alone, so no conversion may still be running in another thread: the converter
// it borrowed is not in the pool.
HostNames::~HostNames() {
  for (const std::vector<void*>& spare : spare_) {
    for (void* converter : spare) iconv_close(static_cast<iconv_t>(converter));
  }
}

void* HostNames::openConverter(bool toUtf8) {
  const iconv_t cd = toUtf8 ? iconv_open("UTF-8", "CP932") : iconv_open("CP932", "UTF-8");
  return cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

std::optional<std::string> HostNames::convert(bool toUtf8, std::string_view in) const {
  // A converter keeps state between calls: each call takes one of its own,
  // a spare one or, when another thread holds every spare, a new one.
  void* converter = nullptr;
  {
    const std::lock_guard<std::mutex> lock(spareLock_);
    std::vector<void*>& spare = spare_[toUtf8 ? 1 : 0];
    if (!spare.empty()) {
      converter = spare.back();
      spare.pop_back();
    }
  }
  if (converter == nullptr) converter = openConverter(toUtf8);
  if (converter == nullptr) return std::nullopt;
  // Runs outside the lock, so that threads convert side by side. The converter returns to the pool
  // even after a failure, because convertAll resets it before use; the pool thus grows to the
  // largest number of conversions that ran at once.
  std::optional<std::string> out = convertAll(converter, in);
  const std::lock_guard<std::mutex> lock(spareLock_);
  spare_[toUtf8 ? 1 : 0].push_back(converter);
  return out;
}

std::string HostNames::toHost(std::string_view programName) const {
  if (!utf8_ || isAscii(programName)) return std::string(programName);
  std::optional<std::string> host = convert(true, programName);
  return host ? std::move(*host) : std::string(programName);
}

std::optional<std::string> HostNames::toProgram(std::string_view hostName) const {
  // The UTF-8 test comes before the conversion so that a failure below can only mean a lacking
  // character or no converter, not bytes in another encoding.
  if (!utf8_ || isAscii(hostName) || !isUtf8(hostName)) return std::string(hostName);
  std::optional<std::string> program = convert(false, hostName);
  if (!program) return std::nullopt;
  const std::optional<std::string> back = convert(true, *program);
  if (!back || *back != hostName) return std::nullopt;
  return program;
}

std::string HostNames::shown(std::string_view hostName) const {
  std::string out;
  char32_t value = 0;
  while (!hostName.empty()) {
    std::size_t length = sequenceLength(hostName, value);
    if (length == 0) {
      // A byte that is no UTF-8 can only be shown by its value.
      appendCode(out, static_cast<unsigned char>(hostName[0]));
      hostName.remove_prefix(1);
      continue;
    }
    const std::string_view character = hostName.substr(0, length);
    // Converting one character at a time keeps the convertible ones readable beside a lacking one.
    // Where names are bytes, toProgram would return the UTF-8 bytes unchanged, so such a character
    // is marked instead.
    std::optional<std::string> converted =
        length == 1 ? std::string(character) : utf8_ ? toProgram(character) : std::nullopt;
    if (converted) {
      out += *converted;
    } else {
      out += kHostCharacterMark;
      out += character;
    }
    hostName.remove_prefix(length);
  }
  return out;
}

std::string escapeHostCharacters(std::string_view message) {
  std::string out;
  out.reserve(message.size());
  for (;;) {
    const std::size_t mark = message.find(kHostCharacterMark);
    // Without a further mark the count is npos, and this appends all that is left.
    out += message.substr(0, mark);
    if (mark == std::string_view::npos) return out;
    message.remove_prefix(mark + 1);
    char32_t value = 0;
    const std::size_t length = message.empty() ? 0 : sequenceLength(message, value);
    if (length == 0) continue;  // a mark without its character shows nothing
    appendCode(out, value);
    message.remove_prefix(length);
  }
}

CommandLine programArguments(int argc, char* const* argv, const HostNames& names) {
  CommandLine line;
  for (int i = 0; i < argc; ++i) {
    std::optional<std::string> argument = names.toProgram(argv[i]);
    if (!argument) line.withoutShiftJis.emplace(i, names.shown(argv[i]));
    line.arguments.push_back(argument ? std::move(*argument) : std::string(argv[i]));
  }
  return line;
}

}  // namespace kestrune::platform
