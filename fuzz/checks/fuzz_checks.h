// The checks behind the fuzz targets. Each takes one input as libFuzzer
// gives it, runs a part of the program over it, and returns "" when every
// property held, else what broke. A memory fault or undefined behaviour is
// left to the sanitizers. They are plain functions, so that the ordinary test
// suite replays the seed corpus and the inputs that once failed through the
// very same checks, without libFuzzer.
#ifndef KESTRUNE_FUZZ_CHECKS_FUZZ_CHECKS_H_
#define KESTRUNE_FUZZ_CHECKS_FUZZ_CHECKS_H_

#include <string>
#include <string_view>

namespace kestrune::fuzz {

// The line wrapper. Bytes 0-1 give W, bytes 2-3 T (each 2..65 while the
// top bit of its second byte is clear, else 2..9999), byte 4 the flags
// (bits 0-4: the rules e, s, o, k, a; bit 5: binary-mode input, so that CRs
// reach the wrapper; bit 6: TAB bytes taken out of the text; bit 7: a read
// error after the last byte), byte 5 the most bytes the source hands over
// per read (0: all at once). The rest is the text, any bytes at all:
// malformed Shift-JIS is checked as fully as well-formed text. Checks the
// invariants of tests/support/wrap_invariants.h, that the wrapper reads its
// input to the end, and that the output is the same when the text comes one
// byte per read (every line cut in the buffer).
std::string checkWrap(std::string_view data);

// The line wrapper with the notation rule (r), on generated notation. Byte
// 0 gives W (2..49), byte 1 the most bytes per read (0: all at once), byte 2
// the flags (bit 0: binary-mode input; bit 1: the word rules e, o, k; bit 2:
// units wider than W, and units that fit, among the pieces; bit 3: the
// space-dropping rules s, a); each further byte picks a piece of text: a
// mark of the notation, a kanji, kana, punctuation, a byte that tests the
// reading of characters, a line end or a TAB. Checks the invariants of
// tests/support/wrap_invariants.h for r, that the output does not depend on
// how the input is read, on whether lines are marked ahead or on whether
// long lines are taken in parts, and that a text with no unit comes out as
// without r.
std::string checkNotation(std::string_view data);

// The line wrapper on UTF-8 text (u). Bytes 0-1 give W as for checkWrap,
// byte 2 the flags (bits 0-4: the rules e, s, o, k, a; bit 5: n; bit 6:
// agreement; bit 7: r, with agreement), byte 3 the most bytes per read (0: all at once). With
// agreement, the rest is read as Shift-JIS, its characters that have a
// UTF-8 form are kept, and the UTF-8 form must be laid out as the Shift-JIS
// text is (tests/support/utf8_agreement.h), at a tab width from byte 0.
// Else the rest is any bytes at all, TABs taken out, s and a off: no byte is
// lost or changed, every line ends between units and so never inside a
// cluster kept whole (by utf8proc's segmentation of the whole text), every
// line is at most W columns or has no allowed break, and the output is the
// same when the text comes one byte per read.
std::string checkUtf8(std::string_view data);

// The line-breaking levels and hanging, Shift-JIS against UTF-8. Byte 0
// gives W (2..41) and T, byte 1 the flags (bits 0-1: the level, 0 loose, 1
// normal, 2 or 3 strict; bit 2: hanging; bits 3-7: the rules e, s, o with k,
// a, r), byte 2 a read size for the Shift-JIS text (0: one byte); each
// further byte picks a piece of text, mostly members of the levels' sets
// and the hanging marks. The UTF-8 form must be laid out as the Shift-JIS
// text is, read whole and a byte per read, and the Shift-JIS output must
// not depend on the read size.
std::string checkLevels(std::string_view data);

// Path helpers, output name derivation, backup names and the preparation of
// a target argument. Byte 0 holds flags (bit 0: the pattern is placed in
// the target's directory; bit 1: the input path is built from the target's
// directory part, as a target list builds it; bit 2: no output pattern;
// bit 3: no target, as for standard input); the rest is the target name,
// the pattern and the input path (or its name part), split at zero bytes.
// Every text lives in a heap block of exactly its size, so a read or write
// past it is a fault.
std::string checkPaths(std::string_view data);

// Option reading, and the whole program on a host in memory (an in-memory
// file system and standard streams): the input is the argument list, split
// at zero bytes.
std::string checkOptions(std::string_view data);

// For the fuzzer entry points: writes `failure` to the real standard error
// and aborts when it is not empty, so that libFuzzer keeps the input.
void abortOnFailure(const std::string& failure);

}  // namespace kestrune::fuzz

#endif  // KESTRUNE_FUZZ_CHECKS_FUZZ_CHECKS_H_
