// The input in blocks that end at a line end, for the wrappers that look at
// a whole line at once (the notation rule). Internal to wrap/.
#ifndef KESTRUNE_WRAP_LINE_BLOCKS_H_
#define KESTRUNE_WRAP_LINE_BLOCKS_H_

#include <cstddef>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text_stream.h"
#include "wrap/break_rules.h"

namespace kestrune::wrapping {

// The bytes that change how reading goes on: TAB and the line ends. Every
// other byte is read the same way wherever it stands, apart from the lead
// and trail bytes, whose pairing the in-block path works out afresh.
constexpr bool isSpecialByte(unsigned char byte) {
  return byte == kTab || isLineEnd(byte);
}

// The first special byte in [from, end), or `end`. Text holds them once a
// paragraph, so the search takes sixteen bytes a step where it can: all
// three are below 0x0E, and a rarer control byte below that is passed by
// after a closer look.
inline const unsigned char* findSpecialByte(const unsigned char* from,
                                     const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i highestSpecial = _mm_set1_epi8(static_cast<char>(kCr));
  // Lines run longer than a step: two steps share one test, and their
  // candidates are looked at as one mask of thirty-two.
  while (end - from >= 32) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
    const __m128i firstLow = _mm_cmpeq_epi8(_mm_min_epu8(first, highestSpecial), first);
    const __m128i secondLow = _mm_cmpeq_epi8(_mm_min_epu8(second, highestSpecial), second);
    if (_mm_movemask_epi8(_mm_or_si128(firstLow, secondLow)) != 0) {
      auto candidates = static_cast<unsigned>(_mm_movemask_epi8(firstLow)) |
                        static_cast<unsigned>(_mm_movemask_epi8(secondLow)) << 16;
      while (candidates != 0) {
        const int at = __builtin_ctz(candidates);
        if (isSpecialByte(from[at])) return from + at;
        candidates &= candidates - 1;
      }
    }
    from += 32;
  }
  while (end - from >= 16) {
    const __m128i bytes =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i low =
        _mm_cmpeq_epi8(_mm_min_epu8(bytes, highestSpecial), bytes);
    auto candidates = static_cast<unsigned>(_mm_movemask_epi8(low));
    while (candidates != 0) {
      const int at = __builtin_ctz(candidates);
      if (isSpecialByte(from[at])) return from + at;
      candidates &= candidates - 1;
    }
    from += 16;
  }
#endif
  for (; from < end; ++from) {
    if (isSpecialByte(*from)) return from;
  }
  return end;
}

// The first LF or CR in [from, end), or `end`.
inline const unsigned char* findLineEnd(const unsigned char* from, const unsigned char* end) {
#if defined(__SSE2__)
  for (; end - from >= 16; from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kLf))),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kCr))))));
    if (ends != 0) return from + __builtin_ctz(ends);
  }
#endif
  for (; from != end; ++from) {
    if (isLineEnd(*from)) return from;
  }
  return end;
}

// Longer lines are taken in parts by the wrappers that look at a whole
// line at once, so that they need memory in proportion to the width, not
// to the line.
constexpr std::size_t kLongestWholeLine = 256 * 1024;

// Neither a CR nor an LF is ever part of a longer character, in Shift-JIS
// or in UTF-8, so a line end is found by its byte alone.
class LineBlocks {
 public:
  explicit LineBlocks(platform::TextInput& input) : input_(input) {}

  platform::TextInput& input() const { return input_; }

  // The next whole lines of the input as a block, where they lie in the
  // read block: all of them with `allLines`, else only the first. A line
  // that crosses read blocks is put together, the only copy made; at the
  // input's end the last line may lack its line end. Empty at the end.
  //
  // A line longer than `longest` is not held whole: once that much of it
  // is put together, it goes out as it stands, and lineGoesOn() tells so;
  // what follows it comes from the blocks as they are read, up to and with
  // the line's end, which begins a block of whole lines again.
  std::string_view next(bool allLines, std::size_t longest = kWholeLines) {
    const bool inLine = goesOn_;
    goesOn_ = false;
    if (rest_.empty()) {
      rest_ = input_.takeBlock();
      if (rest_.empty()) return rest_;
    }
    const std::size_t whole =
        inLine ? firstLineIn(rest_) : allLines ? wholeLinesIn(rest_) : firstLineIn(rest_);
    if (whole != 0) {
      const std::string_view lines = rest_.substr(0, whole);
      rest_.remove_prefix(whole);
      return lines;
    }
    if (inLine) {
      goesOn_ = true;
      const std::string_view part = rest_;
      rest_ = {};
      return part;
    }
    // The block is taken again only once its bytes are copied.
    joined_.assign(rest_.data(), rest_.size());
    rest_ = {};
    for (;;) {
      if (joined_.size() > longest) {
        goesOn_ = true;
        return joined_;
      }
      const std::string_view block = input_.takeBlock();
      if (block.empty()) return joined_;
      const std::size_t first = firstLineIn(block);
      if (first != 0) {
        joined_.append(block.data(), first);
        rest_ = block.substr(first);
        return joined_;
      }
      joined_.append(block.data(), block.size());
    }
  }

  // The block given last ends inside a line that goes on.
  bool lineGoesOn() const { return goesOn_; }

  // The next piece of a line that goes on, for a reader that takes a long
  // line in parts: `bytes` as next() gives them, `body` without the line
  // end, and whether the line ends with it (with `lineEndBytes` 1 at a line
  // end, 0 at the end of the input).
  struct Piece {
    std::string_view bytes;
    std::string_view body;
    bool endsLine = false;
    int lineEndBytes = 0;
  };
  Piece nextPiece(bool allLines, std::size_t longest) {
    Piece p;
    p.bytes = p.body = next(allLines, longest);
    if (p.bytes.empty()) {
      p.endsLine = true;
    } else if (!goesOn_) {
      p.body.remove_suffix(1);
      p.endsLine = true;
      p.lineEndBytes = 1;
    }
    return p;
  }

  // No limit: every line is held whole.
  static constexpr std::size_t kWholeLines = static_cast<std::size_t>(-1);

 private:
  // The index just past the last line end in `block`, or 0. A paragraph
  // may run to thousands of bytes, so the search takes sixteen a step.
  static std::size_t wholeLinesIn(std::string_view block) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(block.data());
    const unsigned char* end = begin + block.size();
#if defined(__SSE2__)
    while (end - begin >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(end - 16));
      const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kLf))),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kCr))))));
      if (ends != 0) return static_cast<std::size_t>(end - 16 - begin) + 32 - __builtin_clz(ends);
      end -= 16;
    }
#endif
    while (end != begin && !isLineEnd(end[-1])) --end;
    return static_cast<std::size_t>(end - begin);
  }

  // The index just past the first line end in `block`, or 0.
  static std::size_t firstLineIn(std::string_view block) {
    const auto* const begin = reinterpret_cast<const unsigned char*>(block.data());
    const unsigned char* const end = begin + block.size();
    const unsigned char* const at = findLineEnd(begin, end);
    return at != end ? static_cast<std::size_t>(at - begin) + 1 : 0;
  }

  platform::TextInput& input_;
  std::string_view rest_;
  std::string joined_;
  bool goesOn_ = false;
};

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_LINE_BLOCKS_H_
