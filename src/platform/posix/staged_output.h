// Outputs kept apart from their names until their commit, and the sweep of
// what dead runs left of theirs.
//
// An output is written to a file without a name where the host can make one
// (O_TMPFILE), which commit() links under the final name: nothing is ever
// visible before, and a killed process leaves nothing at all. Elsewhere it
// is written under a temporary name in the final name's directory
// (".kestrune-PID-N.tmp": hidden, so no wildcard yields it, and in small
// letters, which no derived name holds at a character start), which commit()
// renames into place, and which a signal (signal_cleanup.h) or a later run's
// sweepLeftovers() removes. The writer's process id lets a later run tell a
// leftover from a file that another run is still writing.
//
// Paths here are host paths; a directory is a host path ending in "/", or ""
// for the working directory. Nothing is kept between calls and no lock is
// taken: outputs may be opened from several threads at once, and each one
// is used by one thread at a time. Nothing is synced: after a power cut the
// name may hold the previous version, or a new one whose data had not
// reached the disk.
#ifndef KESTRUNE_PLATFORM_POSIX_STAGED_OUTPUT_H_
#define KESTRUNE_PLATFORM_POSIX_STAGED_OUTPUT_H_

#include <functional>
#include <memory>
#include <string>

#include <sys/types.h>

#include "platform/file_system.h"

namespace kestrune::platform::posix {

class StagedOutput final : public OutputFile {
 public:
  // Staged in `directory`, to be named `finalPath` (which may be empty until
  // retarget()), with `permissions` less the umask. `unnamedFirst`: as a
  // file without a name where the host can make one, else always under a
  // temporary name. Null when the host refuses.
  static std::unique_ptr<StagedOutput> open(const std::string& directory,
                                            std::string finalPath, bool textMode,
                                            bool unnamedFirst, mode_t permissions);
  ~StagedOutput() override;

  // From now on commit() gives the file the name `finalPath`, in
  // `directory`, on the same file system.
  void retarget(std::string directory, std::string finalPath) {
    directory_ = std::move(directory);
    final_ = std::move(finalPath);
  }
  // The name was taken to be free without asking the host (a directory
  // this run made): a file that has taken it meanwhile is another
  // program's, which commit() then leaves in place and fails, keeping the
  // output for another commit. `taken` is then called first, to tell that
  // the directory is written by others too.
  void keepWhatAppears(bool keep, std::function<void()> taken = {}) {
    keepWhatAppears_ = keep;
    taken_ = std::move(taken);
  }
  int descriptor() const { return fd_; }
  // Where the file lies now.
  const std::string& directory() const { return directory_; }

  // Replaces what the final name holds, or, under keepWhatAppears(true),
  // refuses a name that has been taken (nameTaken()).
  bool commit() override;
  bool nameTaken() const override { return nameTaken_; }

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override;
  bool closeRaw() override;

 private:
  StagedOutput(int fd, int slot, std::string directory, std::string temporary,
               std::string finalPath, bool textMode);

  bool linkUnnamed();
  bool keptForAnother();
  bool renameInto();

  int fd_;
  int slot_;  // of signal_cleanup.h, or -1
  std::string directory_;
  std::string temporary_;  // empty: the file has no name yet
  std::string final_;
  bool settled_ = false;  // committed or given up
  bool keepWhatAppears_ = false;
  bool nameTaken_ = false;
  std::function<void()> taken_;
};

// Renames the file `from` to `to` by a hard link and an unlink, failing
// when `to` exists: for a file system without a no-replace rename.
bool renameByLink(const std::string& from, const std::string& to);

// Removes from `directory` the temporary files whose writers no longer
// live. Another run's, still writing beside this one, stay.
void sweepLeftovers(const std::string& directory);

}  // namespace kestrune::platform::posix

#endif  // KESTRUNE_PLATFORM_POSIX_STAGED_OUTPUT_H_
