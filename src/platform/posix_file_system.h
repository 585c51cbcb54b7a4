// The file services and directory search of a POSIX host, on program paths.
//
// A facade over the rooms of platform/posix/: the name resolution and what
// is kept of the tree (kept_tree.h, which says how a program path becomes a
// host path and what is kept to make that cheap), the searches of its
// directories (tree_search.h), the reading of a directory and the
// attributes of its entries (directory_reader.h), and the outputs staged
// apart from their names until their commit, with the sweep of dead runs'
// leftovers (staged_output.h). Each call resolves its paths through the
// kept tree, asks the host, and tells the tree what it changed.
//
// Threads: every call but keptTree().forget() may be made from several
// threads at once, and alongside each other (see kept_tree.h for the lock).
#ifndef KESTRUNE_PLATFORM_POSIX_FILE_SYSTEM_H_
#define KESTRUNE_PLATFORM_POSIX_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_system.h"

namespace kestrune::platform {

namespace posix {
class KeptTree;
class TreeSearches;
struct Resolution;
}  // namespace posix

class PosixFileSystem final : public FileSystem {
 public:
  // How an output is kept apart until its commit: as a file without a name
  // where the host can make one (kUnnamedFirst), or always under a hidden
  // temporary name (kNamed, what hosts without O_TMPFILE get).
  enum class Staging { kUnnamedFirst, kNamed };
  // Whether the working directory may change while this object lives: a
  // relative path is then resolved in the one in force at each call, at
  // the cost of asking the host which one that is. A program that never
  // changes it says kFixed and saves the question on every path.
  enum class WorkingDirectory { kFollowed, kFixed };
  // With `utf8Names`, host names are UTF-8 and are converted to and from
  // the program's code page 932 at every call (HostNames); otherwise they
  // are the program's bytes.
  explicit PosixFileSystem(bool utf8Names = false,
                           Staging staging = Staging::kUnnamedFirst,
                           WorkingDirectory workingDirectory = WorkingDirectory::kFollowed);
  ~PosixFileSystem() override;
  PosixFileSystem(const PosixFileSystem&) = delete;
  PosixFileSystem& operator=(const PosixFileSystem&) = delete;

  // exists() looks at the name itself: a dangling symbolic link exists,
  // since a rename onto it would fail.
  bool exists(std::string_view path) override;
  bool isDirectory(std::string_view path) override;
  // Fails without asking the host for a name that what is kept shows there.
  bool makeDirectory(std::string_view path) override;
  // The host's no-replace rename; where the file system lacks it, a file is
  // linked under the new name and then unlinked (posix::renameByLink), which
  // refuses an existing target just as well. A directory then cannot be
  // renamed.
  bool rename(std::string_view from, std::string_view to) override;
  bool removeDirectory(std::string_view path) override;
  // Of the entry a symbolic link leads to, at the host's full resolution.
  std::optional<FileTime> modificationTime(std::string_view path) override;
  std::optional<EntryStatus> status(std::string_view path) override;
  // stat()'s device and inode, at the host's full resolution.
  std::optional<FileId> fileId(std::string_view path) override;
  std::optional<FileTime> now() override;
  std::optional<std::string> hostSpelling(std::string_view path) override;
  std::optional<std::string> brokenLinkCause(std::string_view path) override;
  // Measured in the host's names: UTF-8 spells most Shift-JIS characters
  // in three bytes instead of two.
  bool takesLength(std::string_view path) const override;
  // lstat of "/" and the name: a dangling link in the root is an entry too.
  bool isRootEntry(std::string_view name) override;
  // Null for a directory. A fifo is opened without waiting for a writer.
  std::unique_ptr<TextInput> openInput(std::string_view path,
                                       std::uint16_t openFlags,
                                       Refusal* why) override;
  using FileSystem::openInput;
  // Null for a directory and for a file the user may not write. The output
  // is staged in the final name's directory (posix::StagedOutput), with
  // `permissions` less the umask, and takes the name in commit(); through a
  // symbolic link, the file it leads to is replaced. Before the first output
  // into a directory, leftovers of runs that no longer live are removed.
  std::unique_ptr<OutputFile> createOutput(std::string_view path,
                                           std::uint16_t openFlags,
                                           std::uint16_t permissions) override;
  using FileSystem::createOutput;
  // Staged in the deepest directory of `path` that exists, which is on the
  // file system that the missing ones will be made on; the leftovers there
  // are removed first, as for createOutput.
  std::unique_ptr<OutputFile> stageOutput(std::string_view path,
                                          std::uint16_t openFlags,
                                          std::uint16_t permissions) override;
  // Never waits for another thread.
  bool directoryWrittenSo(std::string_view path) override;
  // Refuses what createOutput refuses, and a name on another file system
  // than the staged file.
  bool placeStaged(OutputFile& staged, std::string_view path) override;
  // See posix::TreeSearches.
  std::unique_ptr<DirectorySearch> startSearch(
      std::string_view pattern, std::uint16_t attributeMask) override;
  // Both from one reading where both patterns list one directory.
  std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>
  startSearchPair(std::string_view firstPattern, std::uint16_t firstMask,
                  std::string_view secondPattern, std::uint16_t secondMask) override;

  // What is kept of the tree, for a caller that must make it read the host
  // again (forget()) or look at what it costs (directoryReads(),
  // keptBytes()).
  posix::KeptTree& keptTree() { return *tree_; }

 private:
  // Sweeps leftovers from `directory`, where the output of `r` takes the
  // name `finalPath`, the first time in a run.
  void sweepOnce(const posix::Resolution& r, const std::string& finalPath,
                 const std::string& directory);

  std::unique_ptr<posix::KeptTree> tree_;
  std::unique_ptr<posix::TreeSearches> searches_;
  Staging staging_;
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_POSIX_FILE_SYSTEM_H_
