// An in-memory tree behind the file services and the directory search, so a
// test builds DOC\A.TXT and runs real logic over it. It keeps the host
// layer's promises (case-insensitive lookup by the same rule, rename refusal,
// search matching and attributes, text-mode translation); the conformance
// suite runs the same checks on both. A fake looser than the real thing would
// hide faults.
//
// One tree: a drive prefix is dropped and "\DOC" is the same as "DOC".
// Searches yield entries in the order they were added, so a test fixes the
// "host order"; with mask 0x10 "." and ".." come first, as on most hosts.
// Threads: every member may be called from several threads at once, as the
// host layer's may; each call holds one lock over the whole tree, so its
// answer is the tree's at one moment and what it changes is seen by every
// call after it. So a run over it may convert with several jobs. A stream
// or a search is used by one thread at a time; none may outlive the fake.
#ifndef KESTRUNE_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_
#define KESTRUNE_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_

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

#include "platform/file_system.h"
#include "dospath/program_path.h"

namespace kestrune::testing {

class FakeFileSystem final : public platform::FileSystem {
 public:
  FakeFileSystem();
  ~FakeFileSystem() override;
  FakeFileSystem(const FakeFileSystem&) = delete;
  FakeFileSystem& operator=(const FakeFileSystem&) = delete;

  // --- Building the tree. Names are stored exactly as written, as a host
  // stores them: addFile("doc\\a.txt") makes doc and a.txt beside an
  // existing DOC. Missing parents are made. Throws std::invalid_argument
  // when a file stands where a directory is needed or the path is empty.

  // Adds a file, or replaces the contents of one, at the current time.
  void addFile(std::string_view path, std::string contents);
  // Gives the file at `existing` a second name, as a hard link does: both
  // names lead to one file (one fileId, one contents) until one of them
  // takes another file, as a committed output or a rename does.
  void addLink(std::string_view path, std::string_view existing);
  // Adds a directory (no-op when it exists) at the current time.
  void addDirectory(std::string_view path);
  // Whatever is added or written after this is strictly newer.
  void tick() {
    const std::lock_guard<std::recursive_mutex> hold(tree_);
    ++clock_->seconds;
  }

  // --- The other controls find their entry as the program does (exact
  // bytes, else folded), and throw std::invalid_argument when none exists,
  // except the fail* ones, which may name a file still to be created.

  void setTime(std::string_view path, platform::FileTime time);
  // The entry gets the read-only attribute; createOutput on it then fails.
  void setReadOnly(std::string_view path);
  // The rwx bits of a file (0644 when added); an input opened on it carries
  // them.
  void setPermissions(std::string_view path, std::uint16_t bits);
  std::uint16_t permissions(std::string_view path) const;
  // Taken off the permissions of every output; 022 unless set.
  void setUmask(std::uint16_t mask) {
    const std::lock_guard<std::recursive_mutex> hold(tree_);
    umask_ = mask;
  }
  // Outputs created on `path` from now on accept `afterBytes` bytes (after
  // text-mode translation, counted per output), then fail as on a full disk.
  void failWritesTo(std::string_view path, std::size_t afterBytes = 0);
  // modificationTime(path) fails from now on.
  void failModificationTime(std::string_view path);
  // Inputs opened on `path` from now on fail to read after their bytes, as
  // on a disk error (readError() turns true).
  void failReadsOf(std::string_view path);
  // The next rename() runs `step` first: what another program does between
  // the questions a run asks and the rename it decides on.
  void beforeNextRename(std::function<void()> step) {
    const std::lock_guard<std::recursive_mutex> hold(tree_);
    beforeRename_ = std::move(step);
  }
  // The next openInput on `path` finds the file gone: it is removed first.
  // For a file that vanishes between its search and its turn.
  void removeOnOpen(std::string_view path);
  // openInput on `path` fails from now on, the file being there, with the
  // host's `cause`, as for a file without read permission.
  void refuseOpen(std::string_view path, std::string cause = "Permission denied");
  // Searches of `directory` from now on find nothing by a listing and tell
  // `cause`, as for a directory that may be entered but not read: a name
  // without wildcards is still found.
  void refuseListing(std::string_view directory,
                     std::string cause = "Permission denied");
  // Searches of `directory` from now on read `names` of its names and then
  // fail with `cause`, as a listing broken by a disk error.
  void failListingAfter(std::string_view directory, std::size_t names,
                        std::string cause = "Input/output error");

  // The raw bytes of a file, CR LF and all; empty for a missing file or a
  // directory.
  std::optional<std::string> contents(std::string_view path) const;
  // The stored names of a directory in search order, without "." and "..";
  // empty for a missing directory; "" is the top. Tells doc\A.KE from
  // doc\a.ke.
  std::vector<std::string> names(std::string_view directory) const;

  // Every path that makeDirectory succeeded on, as given, in order. Read it
  // while no other thread calls the fake.
  std::vector<std::string> directoriesMade;

  // --- The interface.
  bool exists(std::string_view path) override;
  bool isDirectory(std::string_view path) override;
  bool makeDirectory(std::string_view path) override;
  bool rename(std::string_view from, std::string_view to) override;
  bool removeDirectory(std::string_view path) override;
  std::optional<platform::FileTime> modificationTime(
      std::string_view path) override;
  // Fails where modificationTime does.
  std::optional<platform::EntryStatus> status(std::string_view path) override;
  std::optional<platform::FileId> fileId(std::string_view path) override;
  // The clock that dates what is added and written (see tick()).
  std::optional<platform::FileTime> now() override {
    const std::lock_guard<std::recursive_mutex> hold(tree_);
    return *clock_;
  }
  // The top of the one tree is the root.
  bool isRootEntry(std::string_view name) override;
  std::unique_ptr<platform::TextInput> openInput(
      std::string_view path, std::uint16_t openFlags,
      platform::Refusal* why) override;
  using FileSystem::openInput;
  // The output is kept apart until its commit, which puts it under the
  // name (as it is resolved then) at the current time.
  // The committed file gets `permissions` less umask().
  std::unique_ptr<platform::OutputFile> createOutput(
      std::string_view path, std::uint16_t openFlags,
      std::uint16_t permissions) override;
  using FileSystem::createOutput;
  std::unique_ptr<platform::DirectorySearch> startSearch(
      std::string_view pattern, std::uint16_t attributeMask) override;

 private:
  struct Node;
  struct Location;

  std::function<void()> beforeRename_;

  // Where `path` leads by the program's rule; nullopt when its directory
  // part is missing or the path is empty.
  std::optional<Location> locate(std::string_view path) const;
  // The directory named by the first `count` components, or null.
  Node* walk(const dospath::ProgramPath& path, std::size_t count) const;
  Node* find(std::string_view path) const;
  Node& findOrThrow(std::string_view path) const;
  // Takes the file `path` out of its directory, as another program would.
  void dropFile(std::string_view path);
  Node& addPath(std::string_view path, bool directory);
  // The folded form of a path, which the fail* controls are keyed by.
  static std::string keyOf(std::string_view path);

  std::unique_ptr<Node> root_;
  std::shared_ptr<platform::FileTime> clock_;
  std::map<std::string, std::size_t> failingWrites_;
  std::set<std::string> failingTimes_;
  std::set<std::string> failingReads_;
  std::set<std::string> vanishing_;
  std::map<std::string, std::string> refusedOpens_;
  std::map<std::string, std::string> refusedListings_;
  std::map<std::string, std::pair<std::size_t, std::string>> brokenListings_;
  std::uint16_t umask_ = 022;
  // Over everything: the tree, the controls, directoriesMade. Recursive, as
  // members call one another and a rename runs its beforeNextRename step.
  mutable std::recursive_mutex tree_;
};

}  // namespace kestrune::testing

#endif  // KESTRUNE_TESTS_SUPPORT_FAKE_FILE_SYSTEM_H_
