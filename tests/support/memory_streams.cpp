#include "support/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace kestrune::testing {

std::ptrdiff_t StringInput::readRaw(char* buffer, std::size_t size) {
  const std::size_t left = bytes_.size() - position_;
  if (left == 0) return failAtEnd_ ? -1 : 0;
  const std::size_t n = std::min({left, size, readSize_});
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += n;
  return static_cast<std::ptrdiff_t>(n);
}

std::ptrdiff_t ViewInput::readRaw(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size());
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

bool StringOutput::writeRaw(const char* bytes, std::size_t size) {
  const std::size_t room =
      failAfter_ > bytes_.size() ? failAfter_ - bytes_.size() : 0;
  if (size > room) {
    bytes_.append(bytes, room);
    return false;
  }
  bytes_.append(bytes, size);
  return true;
}

}  // namespace kestrune::testing
