/*
 * Serves reads out of strings and collects writes into one. In-order and positioned reads of
 * StringInput share readOf, which decides length and failure from the offset it is given; a
 * positioned read leaves position_ where it was. ViewInput shortens its view instead of keeping a
 * position.
 */
#include "support/memory_streams.h"

#include <algorithm>
#include <cstring>

namespace kestrune::testing {

std::ptrdiff_t StringInput::readRaw(char* buffer, std::size_t size) {
  const std::ptrdiff_t got = readOf(bytes_, buffer, size, position_);
  if (got > 0) position_ += static_cast<std::size_t>(got);
  return got;
}

std::optional<platform::TextInput::Extent> StringInput::positionedSource() {
  if (!positioned_) return std::nullopt;
  return Extent{position_, bytes_.size()};
}

std::ptrdiff_t StringInput::readUntranslatedAt(char* to, std::size_t size, std::uint64_t offset) {
  return readOf(others_ ? *others_ : bytes_, to, size, offset);
}

std::ptrdiff_t StringInput::readOf(const std::string& bytes, char* to, std::size_t size,
                                   std::uint64_t offset) const {
  if (offset >= bytes.size()) return failAtEnd_ ? -1 : 0;
  const auto at = static_cast<std::size_t>(offset);
  const std::size_t n = std::min({bytes.size() - at, size, readSize_});
  // Checked after n is clipped, so small reads still deliver the bytes before the bad one. With at
  // 4, n 3 and badByte_ 6 nothing is copied, and position_ stays at 4.
  if (at <= badByte_ && badByte_ < at + n) return -1;
  std::memcpy(to, bytes.data() + at, n);
  return static_cast<std::ptrdiff_t>(n);
}

bool StringInput::moveUntranslatedTo(std::uint64_t offset) {
  if (!positioned_ || offset > bytes_.size()) return false;
  position_ = static_cast<std::size_t>(offset);
  return true;
}

std::ptrdiff_t ViewInput::readRaw(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size());
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return static_cast<std::ptrdiff_t>(n);
}

bool StringOutput::writeRaw(const char* bytes, std::size_t size) {
  // With failAfter_ 10 and 8 bytes held, room is 2: a write of 5 keeps 2 and fails.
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
