// One long stream wrapped on several threads. A line end (LF) leaves the
// wrapper with nothing carried, in either encoding: no character, TAB
// column, notation unit or cluster reaches past it. So the text can be cut
// after any LF and the pieces wrapped apart, and their outputs, written in
// order, are the output of the whole. The source must be a file that can be
// read at any offset: the wrapping threads read their pieces side by side,
// and this thread only finds where they end. Internal to wrap/: wrapStream
// calls it when the settings allow more than one thread.
#ifndef KESTRUNE_WRAP_STREAM_THREADS_H_
#define KESTRUNE_WRAP_STREAM_THREADS_H_

#include <cstddef>

#include "platform/text_stream.h"
#include "wrap/wrap_settings.h"

namespace kestrune::wrapping {

// About this much text a piece: small enough that a few per thread stay
// in flight in little memory, large enough that handing one over costs
// nothing next to wrapping it.
constexpr std::size_t kPieceBytes = 256 * 1024;

// Past a few threads the writing in order on one thread, the waking of
// threads and the host's work for the memory set the pace, not the
// wrapping. With the encoding done on the threads too, six take a
// converting stream in about 15 % less time than four (a UTF-8 stream 12 %),
// for about 1.5 MB more of pieces in flight (5 MB encoding).
constexpr int kMostStreamThreads = 6;

// The same output, read error and stream position as wrapSerially(input,
// output, settings, true), made by `threads` threads (2 or more, at most
// kMostStreamThreads) from pieces of about `pieceBytes`. Wrapped on this
// thread alone: a source read only in order (a pipe, which one thread keeps
// up with), one of at most two pieces, the last piece, and everything from
// a line longer than four pieces, a piece that could not be read whole (a
// failed read, a file cut short meanwhile) or the end of what could be
// read; so memory stays bounded, and a file that grew meanwhile is read to
// its new end.
void wrapOnThreads(platform::TextInput& input, platform::TextOutput& output,
                   const WrapSettings& settings, int threads,
                   std::size_t pieceBytes = kPieceBytes);

// The wrapper itself, on this thread. `atInputStart` is false for a piece
// that begins later in its input: a byte-order mark there is a character.
void wrapSerially(platform::TextInput& input, platform::TextOutput& output,
                  const WrapSettings& settings, bool atInputStart);

// wrapSerially with the notation rule and every line longer than
// `longestWhole` bytes taken in parts, as the longest are: for tests.
void wrapTakingLongLinesInParts(platform::TextInput& input, platform::TextOutput& output,
                                const WrapSettings& settings, std::size_t longestWhole);

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_STREAM_THREADS_H_
