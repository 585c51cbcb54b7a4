// The error stream of a UTF-8 host. The program's messages and help are
// Shift-JIS bytes, which a UTF-8 terminal shows as garbage and a UTF-8 log
// keeps as such; this stream converts them to UTF-8 on their way out, to a
// terminal, a pipe or a file alike, so that "2> log" is readable. Only
// messages are ever converted: the error stream, and the help and version
// that standard output gets when asked; the converted text on standard
// output and in output files is the tool's product, in its own encoding.
#ifndef KESTRUNE_PLATFORM_UTF8_ERROR_STREAM_H_
#define KESTRUNE_PLATFORM_UTF8_ERROR_STREAM_H_

#include <memory>
#include <string_view>

#include "platform/text_stream.h"

namespace kestrune::platform {

// A stream that writes code page 932 text to `fd` as UTF-8, or null when the
// host has no converter from code page 932. The descriptor is not owned.
//
// Lines end in LF alone, as the host's own text does: the stream is in binary
// mode, where the program's other streams write CR LF. A character split across two writes (its lead byte last
// in one, its trail byte first in the next) is put together: the lead byte
// waits for the next write. A byte or a pair that code page 932 does not
// define becomes U+FFFD and the output goes on; a "?" would read as a
// wildcard inside a path. A lead byte still waiting at close() is written as
// U+FFFD too. A character marked as a host name's (kHostCharacterMark) is
// UTF-8 already and goes out as it is (showsHostCharacters()).
std::unique_ptr<TextOutput> newUtf8Output(int fd);

// True when `name`, a character set ("UTF-8", "utf8") or a locale name with
// one ("ja_JP.UTF-8", "C.utf8@euro"), says UTF-8.
bool namesUtf8(std::string_view name);

// The variable that forces the host's character set either way: "1" for
// UTF-8, "0" for the program's own bytes; unset, empty or anything else
// leaves it to the locale.
constexpr const char* kHostUtf8Variable = "KESTRUNE_HOST_UTF8";

// True when the host speaks UTF-8: as kHostUtf8Variable says, else when the
// user's character set is UTF-8, that of the locale the environment names
// (LC_ALL, else LC_CTYPE, else LANG), or, when that locale is not
// installed, the one its name gives. The process's own locale is not
// touched: nothing else the program does may depend on it.
bool isUtf8Host();

// The process's standard error, written through: UTF-8 with LF line ends
// from newUtf8Output when isUtf8Host() and the host can convert, else the
// program's bytes exactly, with CR LF. Never null; the caller owns it.
TextOutput* newStandardErrorStream();

// The same on the process's standard output, for the messages a user asks
// to read there (the help of --help, the version). Not for converted text,
// which another stream writes there.
TextOutput* newStandardOutputMessageStream();

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_UTF8_ERROR_STREAM_H_
