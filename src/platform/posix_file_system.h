// The file services and directory search of a POSIX host, on program paths.
//
// A program path becomes a host path by dropping any drive prefix and by
// resolving each component in its directory as the interface says (exact
// bytes, else the first case-folded match in byte order, else as given); the
// separators become "/". So DOC\A.TXT opens doc/a.txt, and DOC\A.KE beside
// it is created as doc/A.KE. Relative paths are taken from the working
// directory at the time of the call.
//
// Folding needs a directory's names, and only when a component is not there
// with its own bytes. They are read once and kept: every create, mkdir,
// rename and remove done through this object updates what is kept, so a run
// over a directory of 10,000 files reads it once, and a path of k components
// costs k lookups in memory. A directory search always reads its directory
// afresh and keeps what it read. The kept names only choose the spelling:
// whether the entry is there, and what it is, the host is asked every time,
// but by makeDirectory(), which takes a name that is kept for there, and in
// a directory that this object made and whose names it kept since: what is
// not kept there is not there, until an output or a directory made there
// finds its name taken: another program writes there too (a second run over
// the same tree), and from then on the host is asked there as anywhere.
//
// What is kept is bounded: past kListingBudget names in all, the listings
// least recently used are let go (the last few used never), though the
// node of the directory stays. A directory whose last listing had no two
// names of one folded spelling needs nothing fixed meanwhile: its one entry
// per folded name is still found by its bytes, or by reading the listing
// again. What paths have reached in a directory with such twins
// (ReachedNames) is never let go. So a run over a tree of 500,000 files
// keeps a few thousand listings at most, and resolves exactly as if it kept
// them all.
//
// What is kept can fall behind changes made behind this object's back. Those
// are still found by their exact bytes (a name that is not known is used as
// given), but a name that differs in case only is found once the directory
// is read again: by a search, by forgetListings(), or when the working
// directory changes. Two spellings of one directory (relative and absolute,
// through ".." or through a symbolic link) keep separate listings, each true
// to the changes made through it.
//
// Threads: every call but forgetListings() may be made from several
// threads at once, and alongside each other; what is kept is consulted and
// updated under one lock, and the host is asked outside it. Nodes taken out
// of the tree are kept until the end, since another call may still be on
// its way through one, or in what a thread remembers of its last walks.
#ifndef KESTRUNE_PLATFORM_POSIX_FILE_SYSTEM_H_
#define KESTRUNE_PLATFORM_POSIX_FILE_SYSTEM_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dospath/program_path.h"
#include "platform/file_system.h"
#include "platform/host_names.h"
#include "platform/name_index.h"

namespace kestrune::platform {

class PosixFileSystem final : public FileSystem {
 public:
  // The user's identity, for the read-only bit of what a search finds.
  struct User;

  // With `utf8Names`, host names are UTF-8 and are converted to and from
  // the program's code page 932 at every call (HostNames); otherwise they
  // are the program's bytes.
  // How an output is kept apart until its commit: as a file without a name
  // where the host can make one (kUnnamedFirst), or always under a hidden
  // temporary name (kNamed, what hosts without O_TMPFILE get).
  enum class Staging { kUnnamedFirst, kNamed };
  // Whether the working directory may change while this object lives: a
  // relative path is then resolved in the one in force at each call, at
  // the cost of asking the host which one that is. A program that never
  // changes it says kFixed and saves the question on every path.
  enum class WorkingDirectory { kFollowed, kFixed };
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
  // linked under the new name and then unlinked (renameByLink), which refuses
  // an existing target just as well. A directory then cannot be renamed.
  bool rename(std::string_view from, std::string_view to) override;
  // Files only; a directory is never removed.
  bool removeFile(std::string_view path) override;
  bool removeDirectory(std::string_view path) override;
  // Of the entry a symbolic link leads to, at the host's full resolution.
  std::optional<FileTime> modificationTime(std::string_view path) override;
  std::optional<EntryStatus> status(std::string_view path) override;
  // stat()'s device and inode, at the host's full resolution.
  std::optional<FileId> fileId(std::string_view path) override;
  std::optional<FileTime> now() override;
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
  // is written to ".kestrune-PID-N.tmp" in the final name's directory, with
  // `permissions` less the umask, and renamed into place by commit(); through a
  // symbolic link, the file it leads to is replaced. Before the first output
  // into a directory, leftovers of runs that no longer live are removed.
  // Nothing is synced: after a power cut the name may hold the previous
  // version, or a new one whose data had not reached the disk.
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
  // Reads the matching entries into the search at once and closes the
  // directory, so that searches nested hundreds deep hold no descriptors.
  // Each search gets what it would get alone, so searches of different
  // directories run side by side: the host's reading and stats are made
  // outside the lock that guards what is kept.
  // Entries come in the host's order. A directory that cannot be read or
  // entered, and a listing that fails midway (what was read is yielded),
  // are told in passedBy() with the host's cause. Attributes:
  // - a regular file, or a symbolic link to one: 0x20, plus 0x01 when the
  //   user may not write it by its mode bits (for root: no write bit at all);
  // - with mask 0x10, a directory that is no symbolic link: 0x10, and so are
  //   "." and ".."; also one the user may not read or enter, whose own
  //   search then tells why;
  // - with mask 0x10, a symbolic link to a directory: 0x10 | 0x04 (kSystem),
  //   so that a recursion that takes exactly 0x10 passes it by and a link
  //   cycle never repeats the tree;
  // - anything else (fifo, socket, device, dangling link): never yielded.
  std::unique_ptr<DirectorySearch> startSearch(
      std::string_view pattern, std::uint16_t attributeMask) override;
  // Both from one reading where both patterns list one directory.
  std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>
  startSearchPair(std::string_view firstPattern, std::uint16_t firstMask,
                  std::string_view secondPattern, std::uint16_t secondMask) override;

  // Drops every listing kept so far.
  void forgetListings();
  // How many times a directory listing has been read, for tests and
  // benchmarks.
  std::uint64_t directoryReads() const { return directoryReads_.load(); }
  // How many names the kept listings may hold together before the least
  // recently used are let go; the last few used are kept whatever their
  // size, so that one directory larger than all the rest does not make its
  // parents read again at every path.
  static constexpr std::size_t kListingBudget = 65536;
  static constexpr std::size_t kRecentListings = 16;
  // The names in the listings kept now, and a smaller bound than
  // kListingBudget; for tests.
  std::size_t keptNames() const;
  void setListingBudget(std::size_t names) { listingBudget_ = names; }

 private:
  struct Directory;
  struct Resolution;
  struct Listings;
  struct SearchWant;
  struct WalkMemo;
  // This thread's memory of its last walks.
  static WalkMemo* walkMemos();

  // Marks the listing of `directory` as just used and counts its names;
  // call after every change of it.
  void touch(Directory& directory);
  // Records the entry `name` made in `directory` by this object.
  void added(Directory& directory, const std::string& name);
  // Forgets the entry `name` that this object took out of `directory`.
  void removed(Directory& directory, const std::string& name);
  // Lets go of the least recently used listings until the kept ones hold at
  // most kListingBudget names, or only the kRecentListings last used are
  // left. Nodes stay, so no pointer into the tree is left dangling; called
  // at the start of a call.
  void trimListings();

  std::optional<Resolution> resolve(std::string_view path);
  std::optional<Resolution> resolve(const dospath::ProgramPath& path);
  // Removes the entry of `path` by `hostRemove` (unlink, rmdir).
  bool removeEntry(std::string_view path, int (*hostRemove)(const char*));
  // The node of the directory named by the first `count` components.
  Directory* walk(const dospath::ProgramPath& path, std::size_t count,
                  std::unique_ptr<Directory>& scratch);
  Directory* relativeRoot(std::unique_ptr<Directory>& scratch);
  // The host name that `name` stands for in `directory`; `present` tells
  // whether an entry with those bytes is known to exist. When the host is
  // asked about the name itself, its answer goes into `leaf`, if given.
  std::string resolveComponent(Directory& directory, std::string_view name,
                               bool& present, Resolution* leaf = nullptr);
  bool readListing(Directory& directory);
  // A search for a name without wildcards, by its bytes; null where only
  // the listing can find another spelling.
  std::unique_ptr<DirectorySearch> searchByName(Directory& directory, SearchWant& want);
  // The program name of a host name found in a listing, or none when it has
  // none; a host name that is not the program name's own host form goes
  // into `spellings`.
  std::optional<std::string> programName(
      std::string_view hostName,
      std::map<std::string, std::string, std::less<>>& spellings) const;
  // Leaves in `matches` only the spelling of each folded name that paths
  // reach in `directory` (whose names are `names`), fixing it there, and
  // passes the others by as kCaseTwin.
  static void keepOneSpelling(Directory& directory, const NameIndex& names,
                              std::vector<FoundEntry>& matches,
                              std::vector<PassedBy>& passedBy);
  // Removes the temporary files of dead runs from `directory` (a host path
  // ending in "/", or "" for the working directory); asked once per run
  // and directory.
  void sweepLeftovers(const std::string& directory);
  // True the first time in a run that leftovers are to be swept from
  // `directory` (a host path), or from where the output of `r` goes
  // (`finalPath`): marked in its node, or by the host path where a link
  // leads out of the tree.
  bool firstSweep(const std::string& directory);
  bool firstSweep(const Resolution& r, const std::string& finalPath);
  // Where an output of `r` goes: its host path, or through a symbolic link
  // the file it leads to. None where createOutput refuses it (a directory,
  // a file the user may not write).
  static std::optional<std::string> outputDestination(const Resolution& r);
  // The host path of the directory part of `path`, each name in its own
  // host form, without resolving anything.
  std::string directoryAsWritten(const dospath::ProgramPath& path) const;
  // The same as far as the kept tree knows the host's spelling of the
  // directories (asking the host nothing), as written beyond. `known`:
  // the tree holds each of them as seen there. `plain`: none of those it
  // passes lists twins.
  std::string keptSpelling(const dospath::ProgramPath& path, bool* known = nullptr,
                           bool* plain = nullptr);
  // The name of a created output is known from now on.
  void noteOutputName(const Resolution& r);
  // Where `r` was found absent without asking the host (a directory made
  // here): what makes that directory ask the host again, once another
  // program is seen to write into it. Empty otherwise.
  std::function<void()> writtenByOthers(const Resolution& r);
  // Keeps a node taken out of the tree until this object ends: another
  // thread may still hold a pointer into it from a resolution.
  void retire(std::unique_ptr<Directory> node);
  // Taken by the first search that needs it: it holds for the whole run.
  const User& user();

  std::unique_ptr<HostNames> hostNames_;
  // The order of use of the kept listings; made before the roots, which
  // unlink themselves from it when they go.
  std::unique_ptr<Listings> listings_;
  std::unique_ptr<Directory> absoluteRoot_;
  std::unique_ptr<Directory> relativeRoot_;
  std::string relativeRootCwd_;  // the working directory it stands for
  // Told apart in what threads remember of their walks, which outlive an
  // instance; roots_ counts the roots replaced.
  const std::uint64_t serial_;
  std::uint64_t roots_ = 0;
  std::atomic<std::uint64_t> directoryReads_{0};
  std::size_t listingBudget_ = kListingBudget;
  // Swept where a symbolic link led out of the tree of nodes, and where an
  // output was staged above its own directory.
  std::set<std::string> sweptDirectories_;
 public:
  // Held for work in memory only, a microsecond or two: the host is asked
  // outside it. A thread that finds it taken spins, since putting it to
  // sleep and waking it costs more than the wait.
  class KeptLock {
   public:
    void lock();
    void unlock() { taken_.store(false, std::memory_order_release); }

   private:
    // A few microseconds of pauses before the thread yields its core.
    static constexpr int kSpins = 2000;
    std::atomic<bool> taken_{false};
  };

 private:
  // Reads the listing of `directory` for the searches `wants`, one after
  // the other; `lock` is held on entry and again on return, not meanwhile.
  void searchListing(std::unique_lock<KeptLock>& lock, Directory& directory,
                     SearchWant* wants, std::size_t count);

  // Guards the tree of kept directories, sweptDirectories_ and retired_.
  KeptLock kept_;
  std::vector<std::unique_ptr<Directory>> retired_;
  std::once_flag userTaken_;
  std::unique_ptr<const User> user_;
  Staging staging_;
  WorkingDirectory workingDirectory_;
};

// Renames the file `from` to `to` by a hard link and an unlink, failing when
// `to` exists. Host paths. For a host without a no-replace rename; exposed
// for tests.
bool renameByLink(const std::string& from, const std::string& to);

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_POSIX_FILE_SYSTEM_H_
