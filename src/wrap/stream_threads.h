// One long stream wrapped on several threads. A line end (LF) leaves the
// wrapper with nothing carried, in either encoding: no character, TAB
// column, notation unit or cluster reaches past it. So the text can be cut
// after any LF and the pieces wrapped apart, and their outputs, written in
// order, are the output of the whole. Internal to wrap/: wrapStream calls
// it when the settings allow more than one thread.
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

// One thread reads for all: it keeps about this many wrapping (measured on
// the collection's text in either encoding), and more only wait on it and
// on each other.
constexpr int kMostStreamThreads = 4;

// The same output as wrapSerially(input, output, settings, true), made by
// `threads` threads (2 or more, at most kMostStreamThreads) from pieces of
// about `pieceBytes`. A line
// longer than four pieces ends the sharing: from its start the rest is
// wrapped on this thread, so memory stays bounded. An input that ends
// within the first piece is wrapped on this thread alone.
void wrapOnThreads(platform::TextInput& input, platform::TextOutput& output,
                   const WrapSettings& settings, int threads,
                   std::size_t pieceBytes = kPieceBytes);

// The wrapper itself, on this thread. `atInputStart` is false for a piece
// that begins later in its input: a byte-order mark there is a character.
void wrapSerially(platform::TextInput& input, platform::TextOutput& output,
                  const WrapSettings& settings, bool atInputStart);

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_STREAM_THREADS_H_
