// Converted text held until its turn: in memory while it is small, then in
// a temporary file that has no name, so that a run holding many of them
// needs little memory and leaves nothing behind however it ends.
#ifndef KESTRUNE_PLATFORM_SCRATCH_OUTPUT_H_
#define KESTRUNE_PLATFORM_SCRATCH_OUTPUT_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/text_stream.h"

namespace kestrune::platform {

// Binary: the bytes are kept as written, and the text-mode translation is
// left to the stream they are copied to.
class ScratchOutput final : public TextOutput {
 public:
  // Up to `memoryLimit` bytes are kept in memory.
  explicit ScratchOutput(std::size_t memoryLimit = kDefaultMemoryLimit);
  ~ScratchOutput() override;

  // Writes everything written so far to `to`, through to.write(). False when
  // a write into the scratch or a read back from it failed; what `to` makes
  // of the bytes, its own failed() tells.
  bool copyTo(TextOutput& to);

  static constexpr std::size_t kDefaultMemoryLimit = 256 * 1024;

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override;

 private:
  std::size_t memoryLimit_;
  std::string memory_;
  int fd_ = -1;  // the temporary file, once the memory is full
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_SCRATCH_OUTPUT_H_
