// The error stream for a person at a UTF-8 terminal. The program's messages
// and help are Shift-JIS bytes, which such a terminal shows as garbage; this
// stream converts them to UTF-8 on their way out. Only the error stream is
// ever converted, and only when it is a terminal: a file or a pipe gets the
// program's bytes exactly, and standard output and output files are the
// tool's product, Shift-JIS always.
#ifndef KESTRUNE_PLATFORM_UTF8_ERROR_STREAM_H_
#define KESTRUNE_PLATFORM_UTF8_ERROR_STREAM_H_

#include <memory>
#include <string_view>

#include "platform/text_stream.h"

namespace kestrune::platform {

// A stream that writes code page 932 text to `fd` as UTF-8, or null when the
// host has no converter from code page 932. The descriptor is not owned.
//
// Text mode as every stream of the program: LF goes out as CR LF, which
// converts to itself. A character split across two writes (its lead byte last
// in one, its trail byte first in the next) is put together: the lead byte
// waits for the next write. A byte or a pair that code page 932 does not
// define becomes U+FFFD and the output goes on; a "?" would read as a
// wildcard inside a path. A lead byte still waiting at close() is written as
// U+FFFD too.
std::unique_ptr<TextOutput> newUtf8Output(int fd);

// True when `name`, a character set ("UTF-8", "utf8") or a locale name with
// one ("ja_JP.UTF-8", "C.utf8@euro"), says UTF-8.
bool namesUtf8(std::string_view name);

// True when `fd` is a terminal and the user's character set is UTF-8: that of
// the locale the environment names (LC_ALL, else LC_CTYPE, else LANG), or,
// when that locale is not installed, the one its name gives. The process's
// own locale is not touched: nothing else the program does may depend on it.
bool isUtf8Terminal(int fd);

// The process's standard error, written through: UTF-8 from newUtf8Output
// when isUtf8Terminal(2) and the host can convert, else the program's bytes
// exactly. Never null; the caller owns it.
TextOutput* newStandardErrorStream();

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_UTF8_ERROR_STREAM_H_
