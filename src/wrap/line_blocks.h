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

// Neither a CR nor an LF is ever part of a longer character, in Shift-JIS
// or in UTF-8, so a line end is found by its byte alone.
class LineBlocks {
 public:
  explicit LineBlocks(platform::TextInput& input) : input_(input) {}

  // The next whole lines of the input as a block, where they lie in the
  // read block: all of them with `allLines`, else only the first. A line
  // that crosses read blocks is put together, the only copy made; at the
  // input's end the last line may lack its line end. Empty at the end.
  std::string_view next(bool allLines) {
    if (rest_.empty()) {
      rest_ = input_.takeBlock();
      if (rest_.empty()) return rest_;
    }
    const std::size_t whole = allLines ? wholeLinesIn(rest_) : firstLineIn(rest_);
    if (whole != 0) {
      const std::string_view lines = rest_.substr(0, whole);
      rest_.remove_prefix(whole);
      return lines;
    }
    // The block is taken again only once its bytes are copied.
    joined_.assign(rest_.data(), rest_.size());
    rest_ = {};
    for (;;) {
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
    const unsigned char* at = begin;
#if defined(__SSE2__)
    for (; end - at >= 16; at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      const auto ends = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kLf))),
                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(kCr))))));
      if (ends != 0) return static_cast<std::size_t>(at - begin) + __builtin_ctz(ends) + 1;
    }
#endif
    for (; at != end; ++at) {
      if (isLineEnd(*at)) return static_cast<std::size_t>(at - begin) + 1;
    }
    return 0;
  }

  platform::TextInput& input_;
  std::string_view rest_;
  std::string joined_;
};

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_LINE_BLOCKS_H_
