#include "platform/posix/staged_output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "platform/posix/directory_reader.h"
#include "platform/signal_cleanup.h"

namespace kestrune::platform::posix {
namespace {

constexpr std::string_view kTemporaryPrefix = ".kestrune-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// The process id in a temporary name, or -1 for any other name.
long temporaryOwner(std::string_view name) {
  if (name.size() <= kTemporaryPrefix.size() + kTemporarySuffix.size() ||
      name.substr(0, kTemporaryPrefix.size()) != kTemporaryPrefix ||
      name.substr(name.size() - kTemporarySuffix.size()) != kTemporarySuffix) {
    return -1;
  }
  long pid = 0;
  for (std::size_t i = kTemporaryPrefix.size(); i < name.size(); ++i) {
    if (name[i] == '-') return pid;
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return -1;
    pid = pid * 10 + (name[i] - '0');
  }
  return -1;
}

std::string temporaryPath(const std::string& directory) {
  static const std::string pid = std::to_string(getpid());
  // Outputs are staged by several threads at once.
  static std::atomic<std::uint64_t> serial{0};
  std::string temporary = directory;
  temporary += kTemporaryPrefix;
  temporary += pid;
  temporary += '-';
  temporary += std::to_string(++serial);
  temporary += kTemporarySuffix;
  return temporary;
}

}  // namespace

std::unique_ptr<StagedOutput> StagedOutput::open(const std::string& directory,
                                                 std::string finalPath, bool textMode,
                                                 bool unnamedFirst, mode_t permissions) {
#if defined(O_TMPFILE)
  const int unnamed =
      unnamedFirst ? ::open(directory.empty() ? "." : directory.c_str(),
                            O_TMPFILE | O_WRONLY | O_CLOEXEC, permissions)
                   : -1;
  if (unnamed >= 0) {
    return std::unique_ptr<StagedOutput>(
        new StagedOutput(unnamed, -1, directory, "", std::move(finalPath), textMode));
  }
#endif
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temporary = temporaryPath(directory);
    // Held before the file exists, so that no moment has it unguarded.
    const int slot = holdForCleanup(temporary);
    const int fd = ::open(temporary.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                          permissions);
    if (fd >= 0) {
      return std::unique_ptr<StagedOutput>(new StagedOutput(
          fd, slot, directory, std::move(temporary), std::move(finalPath), textMode));
    }
    releaseCleanup(slot);
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

StagedOutput::StagedOutput(int fd, int slot, std::string directory, std::string temporary,
                           std::string finalPath, bool textMode)
    : OutputFile(textMode),
      fd_(fd),
      slot_(slot),
      directory_(std::move(directory)),
      temporary_(std::move(temporary)),
      final_(std::move(finalPath)) {}

StagedOutput::~StagedOutput() {
  discardBuffer();
  if (fd_ >= 0) ::close(fd_);
  if (!settled_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  releaseCleanup(slot_);
}

bool StagedOutput::commit() {
  if (settled_) return false;
  settled_ = true;
  nameTaken_ = false;
  bool whole = flush();
  if (temporary_.empty()) {
    // The data is all handed to the host; a close that fails after the
    // link (NFS, quotas) takes the name away again.
    whole = whole && linkUnnamed();
    if (!whole && keptForAnother()) return false;
    const bool closed = close();
    if (whole && !closed) ::unlink(final_.c_str());
    return whole && closed;
  }
  whole = close() && whole && renameInto();
  if (!whole && keptForAnother()) return false;
  if (!whole) ::unlink(temporary_.c_str());
  releaseCleanup(slot_);
  slot_ = -1;
  return whole;
}

bool StagedOutput::writeRaw(const char* bytes, std::size_t size) {
  return writeAllToDescriptor(fd_, bytes, size);
}

bool StagedOutput::closeRaw() {
  const int fd = fd_;
  fd_ = -1;
  // A file system may report a failed write only at close (NFS, quotas).
  return ::close(fd) == 0;
}

// Gives the unnamed file the final name. A link never replaces a name, so
// an existing output is replaced by linking under a temporary name first
// and renaming that over it.
bool StagedOutput::linkUnnamed() {
  // Straight from the descriptor where the user may (it takes
  // CAP_DAC_READ_SEARCH), else through its name in /proc.
  if (::linkat(fd_, "", AT_FDCWD, final_.c_str(), AT_EMPTY_PATH) == 0) return true;
  char self[40];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
  if (errno != EEXIST &&
      ::linkat(AT_FDCWD, self, AT_FDCWD, final_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return true;
  }
  if (errno != EEXIST || keepWhatAppears_) return false;
  const std::string temporary = temporaryPath(directory_);
  const int slot = holdForCleanup(temporary);
  bool placed = ::linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
  if (placed && ::rename(temporary.c_str(), final_.c_str()) != 0) {
    ::unlink(temporary.c_str());
    placed = false;
  }
  releaseCleanup(slot);
  return placed;
}

// After a failed naming: true, with the output left as it was before
// commit(), where all was written and only a file that appeared under the
// name stood in the way.
bool StagedOutput::keptForAnother() {
  if (errno != EEXIST || !keepWhatAppears_ || failed()) return false;
  nameTaken_ = true;
  settled_ = false;
  if (taken_) taken_();
  return true;
}

bool StagedOutput::renameInto() {
  if (!keepWhatAppears_) return ::rename(temporary_.c_str(), final_.c_str()) == 0;
  if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0) {
    return true;
  }
  return (errno == EINVAL || errno == ENOSYS) && renameByLink(temporary_, final_);
}

bool renameByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

void sweepLeftovers(const std::string& directory) {
  const int dir = openDirectory(directory.empty() ? "." : directory.c_str());
  if (dir < 0) return;
  std::vector<std::string> orphans;
  readEveryEntry(dir, [&](const char* hostName, unsigned char) {
    const long owner = temporaryOwner(hostName);
    // Only a file whose writer is gone: another run may be writing beside
    // this one.
    if (owner > 0 && owner != static_cast<long>(getpid()) &&
        ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
      orphans.emplace_back(hostName);
    }
  });
  for (const std::string& name : orphans) ::unlink((directory + name).c_str());
}

}  // namespace kestrune::platform::posix
