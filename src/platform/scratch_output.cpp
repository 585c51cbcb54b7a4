#include "platform/scratch_output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kestrune::platform {
namespace {

// An unnamed file in the temporary directory: O_TMPFILE where the host has
// it, else a name that is removed at once.
int openUnnamedTemporary() {
  const char* directory = std::getenv("TMPDIR");
  // The C library's own default where the user named none.
  std::string place = directory != nullptr && *directory != '\0' ? directory : P_tmpdir;
#if defined(O_TMPFILE)
  const int unnamed = ::open(place.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (unnamed >= 0) return unnamed;
#endif
  std::string name = place + "/.kestrune-scratch-XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

}  // namespace

ScratchOutput::ScratchOutput(std::size_t memoryLimit)
    : TextOutput(false), memoryLimit_(memoryLimit) {}

ScratchOutput::~ScratchOutput() {
  discardBuffer();
  if (fd_ >= 0) ::close(fd_);
}

bool ScratchOutput::writeRaw(const char* bytes, std::size_t size) {
  if (fd_ < 0 && memory_.size() + size <= memoryLimit_) {
    memory_.append(bytes, size);
    return true;
  }
  if (fd_ < 0) {
    fd_ = openUnnamedTemporary();
    if (fd_ < 0) return false;
  }
  return writeAllToDescriptor(fd_, bytes, size);
}

bool ScratchOutput::copyTo(TextOutput& to) {
  const bool written = flush();
  to.write(memory_);
  if (fd_ < 0) return written;
  if (::lseek(fd_, 0, SEEK_SET) != 0) return false;
  std::string block(64 * 1024, '\0');
  for (;;) {
    const ssize_t got = ::read(fd_, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return written;
    to.write(std::string_view(block.data(), static_cast<std::size_t>(got)));
  }
}

}  // namespace kestrune::platform
