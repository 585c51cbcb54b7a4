// Streams over bytes held in memory, with the failures of a disk on request,
// for tests, fuzz targets and benchmarks.
#ifndef KESTRUNE_TESTS_SUPPORT_MEMORY_STREAMS_H_
#define KESTRUNE_TESTS_SUPPORT_MEMORY_STREAMS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text_stream.h"

namespace kestrune::testing {

// Input from bytes it owns. `readSize` bounds what one read hands over, so
// that the stream's block boundaries fall anywhere in the text (1: one byte
// a read, which sends every line of the wrapper through its buffer).
class StringInput final : public platform::TextInput {
 public:
  explicit StringInput(std::string bytes, bool textMode = true,
                       std::size_t readSize = static_cast<std::size_t>(-1))
      : TextInput(textMode), bytes_(std::move(bytes)), readSize_(readSize) {}
  // From now on a read fails after the bytes are delivered, as a disk error.
  void failAtEnd() { failAtEnd_ = true; }
  // From now on the bytes can also be read at any offset, as a file's (at
  // most `readSize` a read too).
  void readAtOffsets() { positioned_ = true; }
  // From now on a read that takes in byte `offset` fails, in order or not,
  // as on a bad block; reads after it do not.
  void failReadsOf(std::size_t offset) { badByte_ = offset; }
  // From now on reads at offsets find `bytes` there, as another reader of a
  // file rewritten meanwhile would; the stream reads on in its own bytes.
  void rewriteForOthers(std::string bytes) { others_ = std::move(bytes); }

  std::optional<Extent> positionedSource() override;
  std::ptrdiff_t readUntranslatedAt(char* to, std::size_t size, std::uint64_t offset) override;
  bool moveUntranslatedTo(std::uint64_t offset) override;

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override;

 private:
  std::ptrdiff_t readOf(const std::string& bytes, char* to, std::size_t size,
                        std::uint64_t offset) const;

  std::string bytes_;
  std::optional<std::string> others_;
  std::size_t position_ = 0;
  std::size_t readSize_;
  bool failAtEnd_ = false;
  bool positioned_ = false;
  std::size_t badByte_ = static_cast<std::size_t>(-1);
};

// Input from borrowed bytes, in the blocks a file would give, without the
// copy that a StringInput would cost each time.
class ViewInput final : public platform::TextInput {
 public:
  explicit ViewInput(std::string_view bytes, bool textMode = true)
      : TextInput(textMode), bytes_(bytes) {}

 protected:
  std::ptrdiff_t readRaw(char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
};

// Output collected in memory. `failAfter` bytes are accepted, then writes
// fail as on a full disk (default: never).
class StringOutput final : public platform::TextOutput {
 public:
  explicit StringOutput(bool textMode = true,
                        std::size_t failAfter = static_cast<std::size_t>(-1))
      : TextOutput(textMode), failAfter_(failAfter) {}
  // What the sink has received; call flush() first for the buffered rest.
  const std::string& bytes() const { return bytes_; }
  // Flushes, then returns everything written.
  const std::string& str() {
    flush();
    return bytes_;
  }

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override;

 private:
  std::string bytes_;
  std::size_t failAfter_;
};

// Counts what it is given and keeps nothing, as /dev/null.
class NullOutput final : public platform::TextOutput {
 public:
  explicit NullOutput(bool textMode = true) : TextOutput(textMode) {}
  std::size_t bytes = 0;

 protected:
  bool writeRaw(const char*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_MEMORY_STREAMS_H_
