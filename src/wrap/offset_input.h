// A stream's file from an offset on, for the readers that take it apart from
// the stream itself. Internal to wrap/.
#ifndef KESTRUNE_WRAP_OFFSET_INPUT_H_
#define KESTRUNE_WRAP_OFFSET_INPUT_H_

#include <cstddef>
#include <cstdint>

#include "platform/text_stream.h"

namespace kestrune::wrapping {

// The bytes of `source`, a file read at offsets, from `from` on, read in
// order and translated as `source` translates them.
class OffsetInput final : public platform::TextInput {
 public:
  // kAsTheSource: the reads are the source's own, on its thread, and a
  // failed one is its read error. kAside: another thread's, which leave
  // the source as it is; a failed one is this stream's alone.
  enum class Reads { kAsTheSource, kAside };

  OffsetInput(platform::TextInput& source, std::uint64_t from, Reads reads)
      : TextInput(source.textMode()), source_(source), at_(from), reads_(reads) {
    if (source.utf8Text()) setUtf8Text();
  }
  // Where the next read begins.
  std::uint64_t at() const { return at_; }

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override {
    const std::ptrdiff_t got =
        reads_ == Reads::kAsTheSource
            ? static_cast<std::ptrdiff_t>(source_.takeUntranslatedAt(buffer, size, at_))
            : source_.readUntranslatedAt(buffer, size, at_);
    if (got > 0) at_ += static_cast<std::uint64_t>(got);
    return got;
  }

 private:
  platform::TextInput& source_;
  std::uint64_t at_;
  const Reads reads_;
};

}  // namespace kestrune::wrapping

#endif  // KESTRUNE_WRAP_OFFSET_INPUT_H_
