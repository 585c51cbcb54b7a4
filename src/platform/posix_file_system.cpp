#include "platform/posix_file_system.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "dospath/path_limits.h"
#include "dospath/wildcard.h"
#include "platform/name_index.h"
#include "platform/signal_cleanup.h"
#include "dospath/program_path.h"

namespace kestrune::platform {

// One directory as far as this object knows it. Nodes form a tree that
// mirrors the resolved host paths, so resolving a path walks k nodes and
// never builds a key from the whole path.
namespace {

using SpellingMap = std::map<std::string, std::string, std::less<>>;

// Program name -> host name, where the host's name is not the program
// name's own host form (a Shift-JIS name on a UTF-8 host). Most directories
// have none, and then it costs a pointer.
class HostSpellings {
 public:
  const std::string* find(std::string_view name) const {
    if (map_ == nullptr) return nullptr;
    const auto it = map_->find(name);
    return it == map_->end() ? nullptr : &it->second;
  }
  void set(std::string name, std::string host) {
    if (map_ == nullptr) map_ = std::make_unique<SpellingMap>();
    map_->insert_or_assign(std::move(name), std::move(host));
  }
  void erase(std::string_view name) {
    if (map_ == nullptr) return;
    const auto it = map_->find(name);
    if (it != map_->end()) map_->erase(it);
  }
  void clear() { map_.reset(); }
  HostSpellings& operator=(SpellingMap&& spellings) {
    if (spellings.empty()) {
      map_.reset();
    } else {
      map_ = std::make_unique<SpellingMap>(std::move(spellings));
    }
    return *this;
  }

 private:
  std::unique_ptr<SpellingMap> map_;
};

}  // namespace

// The directories with a listing, linked through their nodes from the last
// used (newest) to the least recently used (oldest).
struct PosixFileSystem::Listings {
  Directory* newest = nullptr;
  Directory* oldest = nullptr;
  std::size_t count = 0;
  std::size_t names = 0;  // in all of their listings

  void unlink(Directory& directory);
  void pushNewest(Directory& directory);
};

struct PosixFileSystem::Directory {
  Directory(std::string path, const HostNames& hostNames, Listings& kept)
      : hostPath(std::move(path)), names(hostNames), listings(kept) {}
  ~Directory() {
    if (listed) {
      listings.names -= counted;
      listings.unlink(*this);
    }
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // "" stands for the working directory.
  std::string osPath() const { return hostPath.empty() ? "." : hostPath; }

  // The host path of the entry whose program name is `name`: the host's
  // spelling met in a listing, else the name's own host form.
  std::string childPath(std::string_view name) const {
    // A node knows its own host path, even after the listing that told
    // its spelling is let go.
    if (const std::string* met = hostSpellings.find(name)) return rawChildPath(*met);
    const auto node = subdirectories.find(name);
    if (node != subdirectories.end() && node->second) return node->second->hostPath;
    return rawChildPath(names.toHost(name));
  }
  std::string rawChildPath(std::string_view hostName) const {
    std::string path = hostPath;
    if (!path.empty() && path.back() != '/') path += '/';
    path += hostName;
    return path;
  }

  // The node of the entry `name` (a resolved program name), made when first
  // asked for. `known`: the entry is known to exist with those bytes.
  Directory& subdirectory(const std::string& name, bool known) {
    std::unique_ptr<Directory>& slot = subdirectories[name];
    if (!slot) slot = std::make_unique<Directory>(childPath(name), names, listings);
    if (known) slot->present = true;
    return *slot;
  }

  // Takes the node of `name` out of the tree. The caller keeps it alive
  // while pointers into it may still be in use.
  std::unique_ptr<Directory> detach(const std::string& name) {
    ++version;
    std::unique_ptr<Directory> node;
    const auto it = subdirectories.find(name);
    if (it != subdirectories.end()) {
      node = std::move(it->second);
      subdirectories.erase(it);
    }
    return node;
  }

  std::string hostPath;
  const HostNames& names;
  HostSpellings hostSpellings;
  bool present = false;
  bool unreadable = false;  // opendir was refused; do not ask again
  // The last listing, let go, had no twins, and no name was added since
  // without one: a name found by its bytes is the only one of its folded
  // spelling, and nothing need be fixed.
  bool twinFree = false;
  bool listed = false;  // in the order of use of the listings
  // Leftovers of dead runs were removed here, or it was made by this run.
  bool swept = false;
  // Made by this object, and its listing kept since: every entry in it
  // came through this object, so a name the listing does not hold is not
  // there, and the host need not be asked (outputs into a folder of their
  // own asked twice each, under the folder's lock in the kernel, which the
  // naming of the outputs beside them then waited for).
  bool madeHere = false;
  std::uint32_t counted = 0;  // of listings.names
  // Counts the changes that may make a name resolve here otherwise than
  // before (its listing, the spellings fixed or met, a node taken out):
  // the walks a thread remembers through this directory hold while it
  // stays.
  std::uint32_t version = 0;
  std::unique_ptr<NameIndex> listing;
  ReachedNames reached;
  std::map<std::string, std::unique_ptr<Directory>, std::less<>> subdirectories;
  Listings& listings;
  Directory* newer = nullptr;  // in the order of use of the listings
  Directory* older = nullptr;
};

void PosixFileSystem::Listings::unlink(Directory& directory) {
  (directory.newer != nullptr ? directory.newer->older : newest) = directory.older;
  (directory.older != nullptr ? directory.older->newer : oldest) = directory.newer;
  directory.newer = directory.older = nullptr;
  --count;
}

void PosixFileSystem::Listings::pushNewest(Directory& directory) {
  directory.newer = nullptr;
  directory.older = newest;
  (newest != nullptr ? newest->newer : oldest) = &directory;
  newest = &directory;
  ++count;
}

struct PosixFileSystem::Resolution {
  Resolution() = default;
  Resolution(Resolution&&) = default;
  Resolution& operator=(Resolution&&) = default;
  // A scratch root takes part in the order of use of the listings, which
  // the lock guards.
  ~Resolution() {
    if (scratchRoot != nullptr && kept != nullptr) {
      const std::lock_guard<KeptLock> hold(*kept);
      scratchRoot.reset();
    }
  }

  std::unique_ptr<Directory> scratchRoot;  // the working directory is unknown
  KeptLock* kept = nullptr;                // set with scratchRoot
  Directory* parent = nullptr;             // holds the last component
  std::string leaf;                        // the last component, resolved
  std::string hostPath;
  // Seen there, by its stat or in the listing; false when the host said it
  // is not, so that nobody need ask again.
  bool present = false;
  // Not there, as the listing of a directory made here tells (madeHere).
  bool absent = false;
  // The host's lstat of hostPath, taken while resolving it, when it was.
  // exists() and modificationTime() answer from it instead of asking again
  // a moment later: a run over an up-to-date tree asks little else.
  bool leafSeen = false;
  struct stat leafStat;
};

struct PosixFileSystem::User {
  User() : uid(geteuid()) {
    const int count = getgroups(0, nullptr);
    if (count > 0) {
      groups.resize(static_cast<std::size_t>(count));
      groups.resize(static_cast<std::size_t>(
          std::max(0, getgroups(count, groups.data()))));
    }
    groups.push_back(getegid());
  }

  // By the mode bits alone, so that a file without any write bit is
  // read-only even for root, as on MS-DOS where the bit is the file's.
  bool mayWrite(const struct stat& st) const {
    if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) != 0;
    for (const gid_t g : groups) {
      if (g == st.st_gid) return (st.st_mode & S_IWGRP) != 0;
    }
    return (st.st_mode & S_IWOTH) != 0;
  }

  uid_t uid;
  std::vector<gid_t> groups;
};

namespace {


// The host's words for an errno value. The process keeps the C locale, so
// they are ASCII. strerror_r: searches run side by side.
std::string causeOf(int error) {
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

// False only when `name` has no byte a to z, so is surely its own folded
// form; a trail byte in that range answers true, which only costs a fold.
bool hasSmallLetter(std::string_view name) {
  for (const char c : name) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// An output in text mode ends its lines in CR LF; one in binary mode or of
// UTF-8 text writes them as they are.
bool writesCrLf(std::uint16_t openFlags) {
  return (openFlags & (kBinaryMode | kUtf8Text)) == 0;
}

// Errors that mean only that a name is not there.
bool meansMissing(int error) { return error == ENOENT || error == ENOTDIR; }

// What the host tells of one entry of an open directory `fd` (or of a whole
// path, with AT_FDCWD), asked at most once whichever searches of one
// reading want it: each is given what its own questions would have found.
class EntryLook {
 public:
  EntryLook(int fd, const char* name, unsigned char type)
      : fd_(fd), name_(name), type_(type) {}

  // The attribute a search gives the entry, or none when the search must
  // not yield it. `deniedError` receives the errno of a stat that the
  // directory's permissions refused: a directory that may be read but not
  // entered.
  // With `kindOnly`, a file or a directory that is no link, as the listing
  // tells, is taken as it is once `enterable` says that a stat of an entry
  // of this directory has succeeded: its search permission is then there,
  // and the stat could not fail for want of it.
  std::optional<std::uint8_t> attribute(bool directoriesWanted,
                                        const PosixFileSystem::User& user,
                                        int& deniedError, bool kindOnly = false,
                                        bool* enterable = nullptr);

 private:
  // 0, or the errno of the call; asked when first needed.
  int linkError() {
    if (!linkAsked_) {
      linkAsked_ = true;
      struct stat st;
      linkError_ = fstatat(fd_, name_, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
      if (linkError_ == 0) isLink_ = S_ISLNK(st.st_mode);
    }
    return linkError_;
  }
  int statError() {
    if (!statAsked_) {
      statAsked_ = true;
      statError_ = fstatat(fd_, name_, &st_, 0) == 0 ? 0 : errno;
    }
    return statError_;
  }

  int fd_;
  const char* name_;
  unsigned char type_;
  bool linkAsked_ = false;
  bool statAsked_ = false;
  bool isLink_ = false;
  int linkError_ = 0;
  int statError_ = 0;
  struct stat st_;
};

std::optional<std::uint8_t> EntryLook::attribute(bool directoriesWanted,
                                                 const PosixFileSystem::User& user,
                                                 int& deniedError, bool kindOnly,
                                                 bool* enterable) {
  const std::string_view view(name_);
  if (view == "." || view == "..") {
    if (!directoriesWanted) return std::nullopt;
    return kDirectoryAttribute;
  }
  if (type_ == DT_DIR && !directoriesWanted) return std::nullopt;
  if (kindOnly && !statAsked_ && enterable != nullptr && *enterable) {
    if (type_ == DT_REG) return kArchive;
    if (type_ == DT_DIR) return kDirectoryAttribute;
  }
  bool isLink = type_ == DT_LNK;
  if (type_ == DT_UNKNOWN) {
    if (const int error = linkError(); error != 0) {
      if (!meansMissing(error)) deniedError = error;
      return std::nullopt;
    }
    isLink = isLink_;
  }
  if (const int error = statError(); error != 0) {
    // A dangling link is passed by; a refusal is told.
    if (!meansMissing(error) && error != ELOOP) deniedError = error;
    return std::nullopt;
  }
  if (enterable != nullptr) *enterable = true;
  if (S_ISREG(st_.st_mode)) {
    return static_cast<std::uint8_t>(kArchive |
                                     (user.mayWrite(st_) ? 0 : kReadOnly));
  }
  if (!S_ISDIR(st_.st_mode) || !directoriesWanted) return std::nullopt;
  if (isLink) return static_cast<std::uint8_t>(kDirectoryAttribute | kSystem);
  // One the user may not read or enter is still a plain directory: the
  // recursion goes in, and its own search tells the cause.
  return kDirectoryAttribute;
}

// The directory `path` opened for reading its entries, or -1 (errno set).
int openDirectory(const char* path) {
  return ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_DIRECTORY);
}

// Hands the name and type of every entry of the directory open as `fd` to
// `each`, then closes it. False when a read failed, so that what was read
// is not taken for the whole directory. On Linux the entries come straight
// from the descriptor: opendir() asks for the directory's status first,
// which makes six questions of the five a directory of a search needs.
template <typename EachEntry>
bool readEveryEntry(int fd, EachEntry each) {
  int error = 0;
#if defined(__linux__)
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got <= 0) {
      if (got < 0) error = errno;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      each(entry->d_name, entry->d_type);
    }
  }
  ::close(fd);
#else
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    each(entry->d_name, entry->d_type);
  }
  error = errno;
  closedir(dir);
#endif
  errno = error;
  return error == 0;
}

// The matches, taken at the start; holds nothing of the host's.
class SnapshotSearch final : public DirectorySearch {
 public:
  explicit SnapshotSearch(std::vector<FoundEntry> matches,
                          std::vector<PassedBy> passedBy = {})
      : matches_(std::move(matches)) {
    passedBy_ = std::move(passedBy);
  }

  bool next(FoundEntry& entry) override {
    if (position_ == matches_.size()) {
      matches_.clear();
      matches_.shrink_to_fit();
      position_ = 0;
      return false;
    }
    entry = std::move(matches_[position_++]);
    return true;
  }

 private:
  std::vector<FoundEntry> matches_;
  std::size_t position_ = 0;
};

// The name of an output under construction: hidden, so no wildcard yields it,
// and in small letters, which no derived name holds at a character start.
// The writer's process id lets a later run tell a leftover from a file that
// another run is still writing.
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

// Written to a file without a name where the host can make one (O_TMPFILE),
// which commit() links under the final name: nothing is ever visible before,
// and a killed process leaves nothing at all. Elsewhere, written under a
// temporary name in the final name's directory, which commit() renames into
// place, and which a signal or a later run removes.
class StagedOutput final : public OutputFile {
 public:
  static std::unique_ptr<StagedOutput> open(const std::string& directory,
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

  ~StagedOutput() override {
    discardBuffer();
    if (fd_ >= 0) ::close(fd_);
    if (!settled_ && !temporary_.empty()) ::unlink(temporary_.c_str());
    releaseCleanup(slot_);
  }

  // From now on commit() gives the file the name `finalPath`, in
  // `directory` (a host path ending in "/", or ""), on the same file system.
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
  const std::string& directory() const { return directory_; }

  bool commit() override {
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
  bool nameTaken() const override { return nameTaken_; }

 protected:
  bool writeRaw(const char* bytes, std::size_t size) override {
    return writeAllToDescriptor(fd_, bytes, size);
  }
  bool closeRaw() override {
    const int fd = fd_;
    fd_ = -1;
    // A file system may report a failed write only at close (NFS, quotas).
    return ::close(fd) == 0;
  }

 private:
  StagedOutput(int fd, int slot, std::string directory, std::string temporary,
               std::string finalPath, bool textMode)
      : OutputFile(textMode),
        fd_(fd),
        slot_(slot),
        directory_(std::move(directory)),
        temporary_(std::move(temporary)),
        final_(std::move(finalPath)) {}

  // Gives the unnamed file the final name. A link never replaces a name, so
  // an existing output is replaced by linking under a temporary name first
  // and renaming that over it.
  bool linkUnnamed() {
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
  // commit(), where all was written and only a file that appeared under
  // the name stood in the way.
  bool keptForAnother() {
    if (errno != EEXIST || !keepWhatAppears_ || failed()) return false;
    nameTaken_ = true;
    settled_ = false;
    if (taken_) taken_();
    return true;
  }

  int fd_;
  bool renameInto() {
    if (!keepWhatAppears_) return ::rename(temporary_.c_str(), final_.c_str()) == 0;
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    return (errno == EINVAL || errno == ENOSYS) && platform::renameByLink(temporary_, final_);
  }

  int slot_;
  std::string directory_;
  std::string temporary_;  // empty: the file has no name yet
  std::string final_;
  bool settled_ = false;  // committed or given up
  bool keepWhatAppears_ = false;
  bool nameTaken_ = false;
  std::function<void()> taken_;
};

}  // namespace

namespace {

std::atomic<std::uint64_t> instanceSerials{0};

}  // namespace

PosixFileSystem::PosixFileSystem(bool utf8Names, Staging staging,
                                 WorkingDirectory workingDirectory)
    : hostNames_(std::make_unique<HostNames>(utf8Names)),
      listings_(std::make_unique<Listings>()),
      absoluteRoot_(std::make_unique<Directory>("/", *hostNames_, *listings_)),
      serial_(++instanceSerials),
      staging_(staging),
      workingDirectory_(workingDirectory) {}

PosixFileSystem::~PosixFileSystem() = default;

const PosixFileSystem::User& PosixFileSystem::user() {
  std::call_once(userTaken_, [this] { user_ = std::make_unique<const User>(); });
  return *user_;
}

void PosixFileSystem::KeptLock::lock() {
  for (int spins = 0; taken_.exchange(true, std::memory_order_acquire); ++spins) {
    // Waits by reading, which leaves the holder's cache line alone, and
    // with a pause, which leaves the core to its other thread.
    while (taken_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
      if (++spins >= kSpins) std::this_thread::yield();
    }
  }
}

void PosixFileSystem::retire(std::unique_ptr<Directory> node) {
  if (node) retired_.push_back(std::move(node));
}

void PosixFileSystem::forgetListings() {
  const std::lock_guard<KeptLock> hold(kept_);
  ++roots_;
  retire(std::exchange(absoluteRoot_,
                       std::make_unique<Directory>("/", *hostNames_, *listings_)));
  retire(std::move(relativeRoot_));
  relativeRootCwd_.clear();
}

std::size_t PosixFileSystem::keptNames() const { return listings_->names; }

void PosixFileSystem::touch(Directory& directory) {
  Listings& kept = *listings_;
  if (!directory.listing) {
    if (directory.listed) {
      kept.names -= directory.counted;
      kept.unlink(directory);
      directory.listed = false;
      directory.counted = 0;
    }
    return;
  }
  if (kept.newest != &directory) {
    if (directory.listed) kept.unlink(directory);
    kept.pushNewest(directory);
    directory.listed = true;
  }
  kept.names -= directory.counted;
  directory.counted = static_cast<std::uint32_t>(directory.listing->size());
  kept.names += directory.counted;
}

void PosixFileSystem::added(Directory& directory, const std::string& name) {
  ++directory.version;
  if (directory.listing) {
    directory.listing->add(name);
    touch(directory);
  } else {
    // Made as given, where no listing could tell another spelling.
    directory.twinFree = false;
  }
}

void PosixFileSystem::removed(Directory& directory, const std::string& name) {
  ++directory.version;
  if (directory.listing) {
    directory.listing->remove(name);
    touch(directory);
  }
  directory.reached.forget(name);
  directory.hostSpellings.erase(name);
  retire(directory.detach(name));
}

void PosixFileSystem::trimListings() {
  Listings& kept = *listings_;
  while (kept.names > listingBudget_ && kept.count > kRecentListings) {
    Directory& directory = *kept.oldest;
    directory.twinFree = !directory.listing->hasTwins();
    ++directory.version;
    directory.listing.reset();
    directory.madeHere = false;
    directory.hostSpellings.clear();
    touch(directory);
  }
}

PosixFileSystem::Directory* PosixFileSystem::relativeRoot(
    std::unique_ptr<Directory>& scratch) {
  if (workingDirectory_ == WorkingDirectory::kFixed) {
    if (!relativeRoot_) relativeRoot_ = std::make_unique<Directory>("", *hostNames_, *listings_);
    return relativeRoot_.get();
  }
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    // Nothing can be kept for a working directory that cannot be named.
    scratch = std::make_unique<Directory>("", *hostNames_, *listings_);
    return scratch.get();
  }
  if (!relativeRoot_ || relativeRootCwd_ != cwd) {
    ++roots_;
    retire(std::exchange(relativeRoot_,
                         std::make_unique<Directory>("", *hostNames_, *listings_)));
    relativeRootCwd_ = cwd;
  }
  return relativeRoot_.get();
}

std::optional<std::string> PosixFileSystem::programName(
    std::string_view hostName,
    std::map<std::string, std::string, std::less<>>& spellings) const {
  std::optional<std::string> name = hostNames_->toProgram(hostName);
  if (name && hostNames_->utf8() && hostNames_->toHost(*name) != hostName) {
    spellings.emplace(*name, std::string(hostName));
  }
  return name;
}

bool PosixFileSystem::readListing(Directory& directory) {
  if (directory.unreadable) return false;
  const int dir = openDirectory(directory.osPath().c_str());
  if (dir < 0) {
    if (errno == EACCES) directory.unreadable = true;
    ++directory.version;
    return false;
  }
  ++directoryReads_;
  NameIndex names;
  std::map<std::string, std::string, std::less<>> spellings;
  if (!readEveryEntry(dir, [&](const char* hostName, unsigned char) {
        if (std::optional<std::string> name = programName(hostName, spellings)) {
          names.add(std::move(*name));
        }
      })) {
    return false;
  }
  directory.listing = std::make_unique<NameIndex>(std::move(names));
  directory.hostSpellings = std::move(spellings);
  ++directory.version;
  touch(directory);
  return true;
}

namespace {

// The lock that the resolution on this thread holds, if any: a search walks
// without it.
thread_local std::unique_lock<PosixFileSystem::KeptLock>* heldLock = nullptr;

// Tells the walk of a resolution or a search that it may let `lock` go
// while it asks the host.
class HeldWhileWalking {
 public:
  explicit HeldWhileWalking(std::unique_lock<PosixFileSystem::KeptLock>& lock) {
    heldLock = &lock;
  }
  ~HeldWhileWalking() { heldLock = nullptr; }
  HeldWhileWalking(const HeldWhileWalking&) = delete;
  HeldWhileWalking& operator=(const HeldWhileWalking&) = delete;
};

// How many times this thread has let the lock go in a walk: a walk that
// never did was answered from what is kept alone.
thread_local std::uint64_t lockReleases = 0;

// Lets the lock go while the host is asked, errno kept.
class Unlocked {
 public:
  Unlocked() {
    ++lockReleases;
    if (heldLock != nullptr) heldLock->unlock();
  }
  ~Unlocked() {
    const int error = errno;
    if (heldLock != nullptr) heldLock->lock();
    errno = error;
  }
};

}  // namespace

std::string PosixFileSystem::resolveComponent(Directory& directory,
                                              std::string_view name,
                                              bool& present, Resolution* leaf) {
  present = false;
  // All names known, no two of one folded name: the one entry is reached
  // by every spelling, and nothing need be fixed.
  if (directory.listing) touch(directory);
  if (directory.listing && !directory.listing->hasTwins()) {
    std::optional<std::string> found = directory.listing->find(name);
    if (!found) return std::string(name);
    present = true;
    return std::move(*found);
  }
  // Most directories have nothing fixed: the name is then not folded.
  std::string fold = directory.reached.empty() ? std::string() : dospath::foldNameCase(name);
  // A copy: the host is asked below without the lock, and another thread
  // may fix a name meanwhile.
  std::optional<std::string> fixedName;
  if (!fold.empty()) {
    if (const std::string* kept = directory.reached.find(fold)) fixedName = *kept;
  }
  const std::string* const fixed = fixedName ? &*fixedName : nullptr;
  // The entry this directory's paths reach already, else the name's own
  // bytes; what is found is fixed for every spelling. An upper-case name
  // reached by its own bytes needs no fixing: the paths a run derives are
  // upper-case and reach it by those bytes, and a search takes the
  // upper-case spelling of twins anyway. So a directory of outputs, found
  // name by name, keeps nothing.
  const auto reach = [&](std::string found) {
    present = true;
    if (fixed != nullptr && *fixed == found) return found;
    if (fixed == nullptr && found == name && !hasSmallLetter(name)) return found;
    if (fixed == nullptr && !directory.listing && directory.twinFree) return found;
    if (fold.empty()) fold = dospath::foldNameCase(name);
    directory.reached.fix(std::move(fold), found);
    ++directory.version;
    return found;
  };
  if (!directory.listing) {
    // A name present with exactly these bytes wins anyway, so the listing is
    // read only when folding has to decide.
    for (const std::string_view wanted :
         {fixed != nullptr ? std::string_view(*fixed) : name, name}) {
      const auto known = directory.subdirectories.find(wanted);
      if (known != directory.subdirectories.end() && known->second->present) {
        return reach(std::string(wanted));
      }
      struct stat st;
      const std::string host = directory.childPath(wanted);
      const std::string raw = hostNames_->utf8() ? directory.rawChildPath(wanted) : host;
      // The host's answers come without the lock: the node stays (nodes
      // are retired, never freed), and what it holds is read again after.
      bool seen = false;
      bool rawSeen = false;
      {
        const Unlocked unlocked;
        seen = fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        // On a UTF-8 host a name of the program's own bytes may be there as
        // those bytes: a Shift-JIS name of an old archive.
        if (!seen && errno == ENOENT && raw != host) {
          rawSeen = fstatat(AT_FDCWD, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
          if (!rawSeen) errno = ENOENT;
        }
      }
      if (rawSeen) {
        directory.hostSpellings.set(std::string(wanted), std::string(wanted));
        ++directory.version;
        seen = true;
      }
      if (seen) {
        if (leaf != nullptr) {
          leaf->leafSeen = true;
          leaf->leafStat = st;
        }
        return reach(std::string(wanted));
      }
      // Any other failure (no search permission, not a directory) is the
      // host's answer for every spelling.
      if (errno != ENOENT) return std::string(name);
      if (fixed == nullptr || *fixed == name) break;
    }
    if (!readListing(directory)) return std::string(name);
    // Read again after it was let go: as if it had been kept.
    if (!directory.listing->hasTwins()) return resolveComponent(directory, name, present, leaf);
  }
  if (fixed != nullptr && directory.listing->contains(*fixed)) return reach(*fixed);
  std::optional<std::string> found = directory.listing->find(name);
  if (!found) return std::string(name);
  return reach(std::move(*found));
}

// The last walks a thread made, each step with the directory it resolved
// its component in (and that directory's version then) and the node it
// reached. A walk that asked nothing of the host and reached nodes known to
// be there gives the same nodes again as long as none of those directories
// has changed, and walking it again would change nothing but the order of
// use of their listings, which recalling it repeats.
struct PosixFileSystem::WalkMemo {
  struct Step {
    std::size_t end;  // of the component in `key`
    Directory* in;    // null for "."
    std::uint32_t version;
    Directory* node;
  };
  std::uint64_t owner = 0;  // the instance's serial number
  std::uint64_t roots = 0;  // its roots_ then
  Directory* root = nullptr;
  std::string key;  // the components, each followed by a NUL
  std::vector<Step> steps;
  std::uint64_t used = 0;

  // How many steps of this walk the first `count` components of `path`
  // repeat, with every directory unchanged.
  std::size_t matching(const dospath::ProgramPath& path, std::size_t count) const {
    std::size_t start = 0;
    std::size_t i = 0;
    for (; i < count && i < steps.size(); ++i) {
      const std::string_view component = path.components[i];
      const Step& step = steps[i];
      if (step.end - start != component.size() ||
          key.compare(start, component.size(), component) != 0) {
        break;
      }
      if (step.in != nullptr && step.in->version != step.version) break;
      start = step.end + 1;
    }
    return i;
  }
};

namespace {

constexpr std::size_t kWalkMemos = 4;

}  // namespace

PosixFileSystem::WalkMemo* PosixFileSystem::walkMemos() {
  static thread_local WalkMemo memos[kWalkMemos];
  return memos;
}

PosixFileSystem::Directory* PosixFileSystem::walk(
    const dospath::ProgramPath& path, std::size_t count,
    std::unique_ptr<Directory>& scratch) {
  Directory* const root = path.absolute ? absoluteRoot_.get() : relativeRoot(scratch);
  Directory* directory = root;
  if (scratch != nullptr) {
    // A root made for this walk alone: nothing to remember.
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view component = path.components[i];
      if (component == ".") continue;
      bool present = false;
      const std::string name = resolveComponent(*directory, component, present);
      directory = &directory->subdirectory(name, present);
    }
    return directory;
  }
  WalkMemo* const memos = walkMemos();
  static thread_local std::uint64_t uses = 0;
  WalkMemo* best = nullptr;
  std::size_t recalled = 0;
  for (std::size_t m = 0; m < kWalkMemos; ++m) {
    WalkMemo& memo = memos[m];
    if (memo.owner != serial_ || memo.roots != roots_ || memo.root != root) continue;
    const std::size_t length = memo.matching(path, count);
    if (best == nullptr || length > recalled) {
      best = &memo;
      recalled = length;
    }
  }
  if (best != nullptr) {
    for (std::size_t i = 0; i < recalled; ++i) {
      const WalkMemo::Step& step = best->steps[i];
      if (step.in != nullptr && step.in->listing) touch(*step.in);
    }
    if (recalled > 0) directory = best->steps[recalled - 1].node;
  }
  if (recalled == count) {
    if (best != nullptr) best->used = ++uses;
    return directory;
  }
  // Walked from where the memory ends; remembered where nothing was asked
  // of the host meanwhile and every node reached is known to be there.
  const std::uint64_t releases = lockReleases;
  bool known = true;
  static thread_local std::vector<WalkMemo::Step> walked;
  walked.clear();
  for (std::size_t i = recalled; i < count; ++i) {
    const std::string_view component = path.components[i];
    if (component == ".") {
      walked.push_back({0, nullptr, 0, directory});
      continue;
    }
    bool present = false;
    Directory* const in = directory;
    const std::string name = resolveComponent(*in, component, present);
    directory = &in->subdirectory(name, present);
    known = known && directory->present;
    walked.push_back({0, in, 0, directory});
  }
  if (!known || lockReleases != releases) return directory;
  if (best == nullptr || recalled == 0) {
    // The least recently used memory makes room.
    best = &memos[0];
    for (std::size_t m = 1; m < kWalkMemos; ++m) {
      if (memos[m].used < best->used) best = &memos[m];
    }
    recalled = 0;
  }
  WalkMemo& memo = *best;
  memo.owner = serial_;
  memo.roots = roots_;
  memo.root = root;
  memo.used = ++uses;
  memo.steps.resize(recalled);
  memo.key.resize(recalled == 0 ? 0 : memo.steps.back().end + 1);
  for (std::size_t i = recalled; i < count; ++i) {
    WalkMemo::Step step = walked[i - recalled];
    memo.key += path.components[i];
    step.end = memo.key.size();
    memo.key += '\0';
    if (step.in != nullptr) step.version = step.in->version;
    memo.steps.push_back(step);
  }
  return directory;
}

std::optional<PosixFileSystem::Resolution> PosixFileSystem::resolve(
    std::string_view path) {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return std::nullopt;
  return resolve(*split);
}

std::optional<PosixFileSystem::Resolution> PosixFileSystem::resolve(
    const dospath::ProgramPath& path) {
  if (path.components.empty()) return std::nullopt;
  std::unique_lock<KeptLock> hold(kept_);
  const HeldWhileWalking held(hold);
  trimListings();
  Resolution result;
  result.parent =
      walk(path, path.components.size() - 1, result.scratchRoot);
  bool present = false;
  // With a trailing separator the host looks at another thing than lstat
  // of the name: what it leads to, which must be a directory.
  result.leaf =
      resolveComponent(*result.parent, path.components.back(), present,
                       path.trailingSeparator ? nullptr : &result);
  result.present = present;
  result.absent = !present && result.parent->madeHere && result.parent->listing &&
                  !path.trailingSeparator;
  // A directory seen here is known for the paths through it: each prefix
  // of an output path is resolved as a leaf just before the longer one
  // walks through it.
  if (result.leafSeen && S_ISDIR(result.leafStat.st_mode)) {
    result.parent->subdirectory(result.leaf, true);
  }
  result.hostPath = result.parent->childPath(result.leaf);
  if (path.trailingSeparator) result.hostPath += '/';
  // Destroyed here, a scratch root finds the lock held; in the caller, not.
  if (result.scratchRoot != nullptr) result.kept = &kept_;
  return result;
}

bool PosixFileSystem::exists(std::string_view path) {
  const std::optional<Resolution> r = resolve(path);
  if (r && r->leafSeen) return true;
  if (r && r->absent) return false;
  struct stat st;
  return r && fstatat(AT_FDCWD, r->hostPath.c_str(), &st,
                      AT_SYMLINK_NOFOLLOW) == 0;
}

bool PosixFileSystem::isDirectory(std::string_view path) {
  const std::optional<EntryStatus> entry = status(path);
  return entry && entry->directory;
}

std::function<void()> PosixFileSystem::writtenByOthers(const Resolution& r) {
  // Only a directory made here answers without the host, and a node of the
  // kept tree is never freed while this object lives.
  if (!r.absent) return {};
  Directory* const directory = r.parent;
  return [this, directory] {
    const std::lock_guard<KeptLock> hold(kept_);
    directory->madeHere = false;
    ++directory->version;
  };
}

bool PosixFileSystem::makeDirectory(std::string_view path) {
  const std::optional<Resolution> r = resolve(path);
  // A name known to be there is refused anyway: an output's directories
  // are tried for every output, and are nearly always there.
  if (!r || r->present) return false;
  if (::mkdir(r->hostPath.c_str(), 0777) != 0) {
    // Made meanwhile by another program, where what is kept said it was
    // not there: that directory's names must be asked of the host again.
    if (errno == EEXIST && r->absent) writtenByOthers(*r)();
    return false;
  }
  const std::lock_guard<KeptLock> hold(kept_);
  added(*r->parent, r->leaf);
  // Known to be empty: files created in it next need no read.
  retire(r->parent->detach(r->leaf));
  Directory& made = r->parent->subdirectory(r->leaf, true);
  made.listing = std::make_unique<NameIndex>();
  made.listing->add(".");
  made.listing->add("..");
  made.madeHere = true;
  touch(made);
  // Nothing can be left over in a directory just made.
  made.swept = true;
  return true;
}

bool renameByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    ::unlink(to.c_str());
    return false;
  }
  return true;
}

bool PosixFileSystem::rename(std::string_view from, std::string_view to) {
  const std::optional<Resolution> f = resolve(from);
  if (!f) return false;
  const std::optional<Resolution> t = resolve(to);
  if (!t) return false;
  bool renamed = renameat2(AT_FDCWD, f->hostPath.c_str(), AT_FDCWD,
                           t->hostPath.c_str(), RENAME_NOREPLACE) == 0;
  if (!renamed && (errno == EINVAL || errno == ENOSYS)) {
    // The file system has no no-replace rename. A plain rename would
    // replace a target that appears meanwhile, so only a file can move.
    struct stat st;
    if (fstatat(AT_FDCWD, f->hostPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) ==
            0 &&
        !S_ISDIR(st.st_mode)) {
      renamed = renameByLink(f->hostPath, t->hostPath);
    }
  }
  if (!renamed) return false;
  // Both parents may be the same node, or one may lie in the other's
  // subtree through "..": the detached nodes are retired, not freed.
  const std::lock_guard<KeptLock> hold(kept_);
  added(*t->parent, t->leaf);
  retire(t->parent->detach(t->leaf));
  removed(*f->parent, f->leaf);
  return true;
}

bool PosixFileSystem::removeEntry(std::string_view path, int (*hostRemove)(const char*)) {
  const std::optional<Resolution> r = resolve(path);
  if (!r || hostRemove(r->hostPath.c_str()) != 0) return false;
  const std::lock_guard<KeptLock> hold(kept_);
  removed(*r->parent, r->leaf);
  return true;
}

bool PosixFileSystem::removeFile(std::string_view path) { return removeEntry(path, ::unlink); }

bool PosixFileSystem::removeDirectory(std::string_view path) {
  return removeEntry(path, ::rmdir);
}

namespace {

EntryStatus entryStatus(const struct stat& st) {
  return EntryStatus{FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::int32_t>(st.st_mtim.tv_nsec)},
                     S_ISDIR(st.st_mode)};
}

}  // namespace

std::optional<EntryStatus> PosixFileSystem::status(std::string_view path) {
  // The outputs of an up-to-date run lie in directories that the kept tree
  // does not know yet, and that a resolution would ask for one by one. The
  // host is asked for the whole path first, spelt as the tree knows its
  // beginning and as written beyond. A directory the tree does not know has
  // no spelling of its own to choose, and where none that it knows lists
  // twins either, an entry found so is the one the resolution would reach.
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return std::nullopt;
  if (split->components.size() > 1 && !split->trailingSeparator) {
    bool known = true;
    bool plain = false;
    std::string whole = keptSpelling(*split, &known, &plain);
    if (!known && plain) {
      whole += hostNames_->toHost(split->components.back());
      struct stat st;
      if (fstatat(AT_FDCWD, whole.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode) && ::stat(whole.c_str(), &st) != 0) return std::nullopt;
        return entryStatus(st);
      }
    }
  }
  const std::optional<Resolution> r = resolve(*split);
  struct stat st;
  if (r && r->leafSeen && !S_ISLNK(r->leafStat.st_mode)) {
    st = r->leafStat;  // not a link: what stat would see
  } else if (!r || r->absent || ::stat(r->hostPath.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return entryStatus(st);
}

std::optional<FileTime> PosixFileSystem::modificationTime(
    std::string_view path) {
  const std::optional<EntryStatus> entry = status(path);
  if (!entry) return std::nullopt;
  return entry->modified;
}

std::optional<FileId> PosixFileSystem::fileId(std::string_view path) {
  const std::optional<Resolution> r = resolve(path);
  struct stat st;
  if (!r || r->absent || ::stat(r->hostPath.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileTime> PosixFileSystem::now() {
  // The kernel dates a write by a coarse reading of this same clock, which
  // never runs ahead of it: a file written before this call is never later.
  struct timespec t;
  if (clock_gettime(CLOCK_REALTIME, &t) != 0) return std::nullopt;
  return FileTime{static_cast<std::int64_t>(t.tv_sec),
                  static_cast<std::int32_t>(t.tv_nsec)};
}

std::optional<std::string> PosixFileSystem::brokenLinkCause(std::string_view path) {
  const std::optional<Resolution> r = resolve(path);
  struct stat st;
  if (!r || fstatat(AT_FDCWD, r->hostPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISLNK(st.st_mode) || ::stat(r->hostPath.c_str(), &st) == 0) {
    return std::nullopt;
  }
  return causeOf(errno);
}

bool PosixFileSystem::takesLength(std::string_view path) const {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return true;
  std::size_t length = split->absolute ? 1 : 0;
  for (const std::string_view component : split->components) {
    const std::size_t name =
        hostNames_->utf8() ? hostNames_->toHost(component).size() : component.size();
    if (name > static_cast<std::size_t>(dospath::kMaxNameBytes)) return false;
    length += name + 1;
  }
  // The separator after the last name stands for the terminator.
  return length <= static_cast<std::size_t>(dospath::kMaxPathBytes);
}

bool PosixFileSystem::isRootEntry(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return false;
  }
  struct stat st;
  const std::string host = hostNames_->toHost(name);
  return fstatat(AT_FDCWD, ("/" + host).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ||
         (host != name &&
          fstatat(AT_FDCWD, ("/" + std::string(name)).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0);
}

std::unique_ptr<TextInput> PosixFileSystem::openInput(std::string_view path,
                                                      std::uint16_t openFlags,
                                                      Refusal* why) {
  const auto refused = [why](int error) -> std::unique_ptr<TextInput> {
    if (why != nullptr) {
      why->missing = meansMissing(error);
      why->cause = causeOf(error);
    }
    return nullptr;
  };
  const std::optional<Resolution> r = resolve(path);
  if (!r) return refused(ENOENT);
  // Opened with O_NONBLOCK so that a fifo does not wait for its other end.
  // A regular file reads the same either way; anything else is made
  // blocking again for the stream (F_SETFL takes only the status flags).
  const int fd = ::open(r->hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return refused(errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) ||
      (!S_ISREG(st.st_mode) && fcntl(fd, F_SETFL, O_RDONLY) != 0)) {
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return refused(error);
  }
  auto input = std::make_unique<FdInput>(fd, true, (openFlags & kBinaryMode) == 0);
  if ((openFlags & kUtf8Text) != 0) input->setUtf8Text();
  input->setPermissions(static_cast<std::uint16_t>(st.st_mode & 0777));
  input->setModified(FileTime{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                              static_cast<std::int32_t>(st.st_mtim.tv_nsec)});
  return input;
}

std::optional<std::string> PosixFileSystem::outputDestination(const Resolution& r) {
  if (r.hostPath.back() == '/') return std::nullopt;
  std::string finalPath = r.hostPath;
  struct stat st;
  if (r.present &&
      fstatat(AT_FDCWD, finalPath.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    // An output opened in place wrote through a symbolic link; the new
    // file takes the place of what the link leads to, not of the link.
    if (S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(finalPath.c_str(), nullptr)) {
        finalPath = real;
        std::free(real);
      }
    }
    // What could not be opened for writing in place is refused as before:
    // a directory, a file the user may not write.
    if ((::stat(finalPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ||
        (::faccessat(AT_FDCWD, finalPath.c_str(), W_OK, AT_EACCESS) != 0 &&
         errno != ENOENT)) {
      return std::nullopt;
    }
  }
  return finalPath;
}

namespace {

// The directory part of a host path, ending in "/", or "" for none.
std::string directoryOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  return slash == std::string::npos ? std::string() : hostPath.substr(0, slash + 1);
}

}  // namespace

void PosixFileSystem::noteOutputName(const Resolution& r) {
  const std::lock_guard<KeptLock> hold(kept_);
  added(*r.parent, r.leaf);
}

bool PosixFileSystem::firstSweep(const std::string& directory) {
  const std::lock_guard<KeptLock> hold(kept_);
  return sweptDirectories_.insert(directory).second;
}

bool PosixFileSystem::firstSweep(const Resolution& r, const std::string& finalPath) {
  // Marked in the node where the name lies, or by its host path where a
  // symbolic link led elsewhere.
  if (finalPath != r.hostPath) return firstSweep(directoryOf(finalPath));
  const std::lock_guard<KeptLock> hold(kept_);
  return !std::exchange(r.parent->swept, true);
}

std::unique_ptr<OutputFile> PosixFileSystem::createOutput(
    std::string_view path, std::uint16_t openFlags, std::uint16_t permissions) {
  const std::optional<Resolution> r = resolve(path);
  if (!r) return nullptr;
  std::optional<std::string> finalPath = outputDestination(*r);
  if (!finalPath) return nullptr;
  const std::string directory = directoryOf(*finalPath);
  if (firstSweep(*r, *finalPath)) sweepLeftovers(directory);
  // The kernel takes the umask off; set-id and sticky bits never pass.
  auto output = StagedOutput::open(directory, std::move(*finalPath),
                                   writesCrLf(openFlags),
                                   staging_ == Staging::kUnnamedFirst,
                                   static_cast<mode_t>(permissions & 0777));
  if (output == nullptr) return nullptr;
  output->keepWhatAppears(r->absent, writtenByOthers(*r));
  noteOutputName(*r);
  return output;
}

std::string PosixFileSystem::directoryAsWritten(const dospath::ProgramPath& path) const {
  std::string directory = path.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
    directory += hostNames_->toHost(path.components[i]);
    directory += '/';
  }
  return directory;
}

std::string PosixFileSystem::keptSpelling(const dospath::ProgramPath& path, bool* known,
                                          bool* plain) {
  const std::size_t count = path.components.size() - 1;
  const std::lock_guard<KeptLock> hold(kept_);
  std::unique_ptr<Directory> scratch;
  const Directory* directory = path.absolute ? absoluteRoot_.get() : relativeRoot(scratch);
  bool allKnown = scratch == nullptr;
  bool allPlain = true;
  std::string host;
  std::size_t i = 0;
  for (; i < count; ++i) {
    const std::string_view component = path.components[i];
    if (component == ".") continue;
    // Twins in a listing: a resolution chooses by the listing, which may
    // have fallen behind the host. Without a listing, it tries the spelling
    // fixed for the name first, as here, and then the name's own bytes,
    // which a path through the fixed one never needs.
    const bool twins = directory->listing && directory->listing->hasTwins();
    if (twins) allPlain = false;
    std::string name(component);
    if (directory->listing && !twins) {
      std::optional<std::string> found = directory->listing->find(component);
      if (found) name = std::move(*found);
    } else if (!directory->reached.empty()) {
      if (const std::string* fixed = directory->reached.find(dospath::foldNameCase(component))) {
        name = *fixed;
      }
    }
    const auto node = directory->subdirectories.find(name);
    if (node == directory->subdirectories.end() || !node->second) {
      host = directory->childPath(name);
      ++i;
      allKnown = false;
      break;
    }
    directory = node->second.get();
    allKnown = allKnown && directory->present;
    host = directory->hostPath;
  }
  if (known != nullptr) *known = allKnown;
  if (plain != nullptr) *plain = allPlain;
  if (i == 0 || host.empty()) return directoryAsWritten(path);
  host += '/';
  for (; i < count; ++i) {
    host += hostNames_->toHost(path.components[i]);
    host += '/';
  }
  return host;
}

bool PosixFileSystem::directoryWrittenSo(std::string_view path) {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split || split->components.empty()) return false;
  // The paths a run derives are upper case, and the host's folders above
  // the outputs seldom are: they are taken as the tree kept spells them.
  bool known = false;
  const std::string directory = keptSpelling(*split, &known);
  return known || directory.empty() ||
         ::faccessat(AT_FDCWD, directory.c_str(), F_OK, AT_EACCESS) == 0;
}

std::unique_ptr<OutputFile> PosixFileSystem::stageOutput(
    std::string_view path, std::uint16_t openFlags, std::uint16_t permissions) {
  // Where the directories are still to be made, their names are not known
  // to what is kept, and resolving them would ask the host for each one
  // under the lock. Their own bytes are near enough: any directory that is
  // there above them is on the file system that they will be made on.
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split || split->components.empty() || split->trailingSeparator) return nullptr;
  // Spelt as the tree kept knows them: in other letters a folder would be
  // missed, and staged further up, the output might not be on its file
  // system at all.
  const std::string own = keptSpelling(*split);
  std::string directory = own;
  // Up to a directory that is there: the ones below it are made in it.
  while (!directory.empty() && directory != "/" &&
         ::faccessat(AT_FDCWD, directory.c_str(), F_OK, AT_EACCESS) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return nullptr;
    directory.pop_back();
    directory = directoryOf(directory);
  }
  auto output = StagedOutput::open(directory, std::string(),
                                   writesCrLf(openFlags),
                                   staging_ == Staging::kUnnamedFirst,
                                   static_cast<mode_t>(permissions & 0777));
  // The output's own directory is swept when the output is placed there;
  // one above it only here.
  if (output != nullptr && directory != own && firstSweep(directory)) {
    sweepLeftovers(directory);
  }
  return output;
}

bool PosixFileSystem::placeStaged(OutputFile& staged, std::string_view path) {
  auto* const output = dynamic_cast<StagedOutput*>(&staged);
  if (output == nullptr) return false;
  const std::optional<Resolution> r = resolve(path);
  if (!r) return false;
  std::optional<std::string> finalPath = outputDestination(*r);
  if (!finalPath) return false;
  std::string directory = directoryOf(*finalPath);
  // Staged above a directory that was still to be made: a link or rename
  // reaches only as far as its file system, and createOutput would have
  // staged in the directory itself, which must take a new file.
  struct stat file;
  struct stat there;
  const char* const place = directory.empty() ? "." : directory.c_str();
  if (directory != output->directory() &&
      (fstat(output->descriptor(), &file) != 0 || ::stat(place, &there) != 0 ||
       file.st_dev != there.st_dev ||
       ::faccessat(AT_FDCWD, place, W_OK | X_OK, AT_EACCESS) != 0)) {
    return false;
  }
  if (firstSweep(*r, *finalPath)) sweepLeftovers(directory);
  output->retarget(std::move(directory), std::move(*finalPath));
  output->keepWhatAppears(r->absent, writtenByOthers(*r));
  noteOutputName(*r);
  return true;
}

void PosixFileSystem::sweepLeftovers(const std::string& directory) {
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

void PosixFileSystem::keepOneSpelling(Directory& directory, const NameIndex& names,
                                      std::vector<FoundEntry>& matches,
                                      std::vector<PassedBy>& passedBy) {
  if (!names.hasTwins()) return;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    FoundEntry& match = matches[i];
    std::string fold = dospath::foldNameCase(match.name);
    const std::string* fixed = directory.reached.find(fold);
    // Folding only lowers bytes: the first in byte order is the
    // upper-case spelling where there is one, which derived paths name.
    const std::string reached = fixed != nullptr && names.contains(*fixed)
                                    ? *fixed
                                    : names.find(fold).value_or(match.name);
    if (reached != match.name) {
      passedBy.push_back({PassedBy::Reason::kCaseTwin, std::move(match.name), {},
                          reached, (match.attribute & kDirectoryAttribute) != 0});
      continue;
    }
    if (fixed == nullptr || *fixed != reached) {
      directory.reached.fix(std::move(fold), reached);
      ++directory.version;
    }
    if (kept != i) matches[kept] = std::move(match);
    ++kept;
  }
  matches.resize(kept);
}

// One search of a reading: its name pattern, and what it has found.
struct PosixFileSystem::SearchWant {
  std::string_view namePattern;
  bool directoriesWanted = false;
  bool kindOnly = false;  // kKindOnly
  std::vector<FoundEntry> matches;
  std::vector<PassedBy> passedBy;
  int denied = 0;  // a stat refused by the directory's permissions

  void unreadable(int error) {
    passedBy.push_back({PassedBy::Reason::kUnreadable, {}, causeOf(error), {}});
  }
  std::unique_ptr<DirectorySearch> snapshot() {
    return std::make_unique<SnapshotSearch>(std::move(matches), std::move(passedBy));
  }
};

std::unique_ptr<DirectorySearch> PosixFileSystem::searchByName(Directory& directory,
                                                               SearchWant& want) {
  const std::string_view namePattern = want.namePattern;
  // The spelling this directory's paths reach already, if any.
  const std::string* fixed = directory.reached.find(dospath::foldNameCase(namePattern));
  const std::string wanted = fixed != nullptr ? *fixed : std::string(namePattern);
  std::string host = directory.childPath(wanted);
  struct stat st;
  bool seen = fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!seen && errno == ENOENT && hostNames_->utf8() &&
      directory.rawChildPath(wanted) != host) {
    host = directory.rawChildPath(wanted);
    seen = fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (seen) {
      directory.hostSpellings.set(wanted, wanted);
      ++directory.version;
    } else {
      errno = ENOENT;
    }
  }
  if (seen) {
    int denied = 0;
    const std::optional<std::uint8_t> attribute =
        dospath::isAddressableName(wanted)
            ? EntryLook(AT_FDCWD, host.c_str(), DT_UNKNOWN)
                  .attribute(want.directoriesWanted, user(), denied)
            : std::nullopt;
    if (attribute) want.matches.push_back({wanted, *attribute});
    if (fixed == nullptr) {
      directory.reached.fix(dospath::foldNameCase(namePattern), wanted);
      ++directory.version;
    }
    if (denied != 0) want.unreadable(denied);
    return want.snapshot();
  }
  if (!meansMissing(errno)) {
    want.unreadable(errno);
    return want.snapshot();
  }
  // Not there with these bytes: only the listing can find another
  // spelling.
  return nullptr;
}

void PosixFileSystem::searchListing(std::unique_lock<KeptLock>& lock, Directory& directory,
                                    SearchWant* wants, std::size_t count) {
  const User& user = this->user();
  const std::string osPath = directory.osPath();
  lock.unlock();
  const int fd = openDirectory(osPath.c_str());
  if (fd < 0) {
    // A directory that is not there is no error: the search finds nothing.
    const int error = errno;
    if (!meansMissing(error)) {
      for (std::size_t w = 0; w < count; ++w) wants[w].unreadable(error);
    }
    lock.lock();  // a scratch root leaves the order of use as it goes
    return;
  }
  ++directoryReads_;
  NameIndex names;
  std::map<std::string, std::string, std::less<>> spellings;
  // A failed read ends the search where it failed: what was read is yielded
  // and the failure told, but it is no listing to keep.
  bool enterable = false;
  const bool complete = readEveryEntry(fd, [&](const char* hostName, unsigned char type) {
    EntryLook look(fd, hostName, type);
    std::optional<std::string> name = programName(hostName, spellings);
    if (!name) {
      // A UTF-8 name with a character that Shift-JIS lacks cannot be named
      // inside: told, if the search would have yielded it. The pattern
      // meets each such character as its <U+XXXX>.
      const std::string shown = hostNames_->shown(hostName);
      const std::string matched = escapeHostCharacters(shown);
      if (!dospath::isSearchableName(matched)) return;
      for (std::size_t w = 0; w < count; ++w) {
        SearchWant& want = wants[w];
        if (!dospath::matchesDosWildcard(matched, want.namePattern)) continue;
        int ignored = 0;
        const std::optional<std::uint8_t> attribute =
            look.attribute(want.directoriesWanted, user, ignored);
        if (attribute) {
          want.passedBy.push_back({PassedBy::Reason::kNoShiftJis, shown, {}, {},
                                   (*attribute & kDirectoryAttribute) != 0});
        }
      }
      return;
    }
    if (!names.add(*name)) return;  // two host names, one program name
    // A hidden name is the user's to type: wildcards pass it by.
    const bool hidden = dospath::isHiddenName(*name);
    const bool addressable = dospath::isAddressableName(*name);
    for (std::size_t w = 0; w < count; ++w) {
      SearchWant& want = wants[w];
      if (hidden && dospath::hasWildcard(want.namePattern)) continue;
      if (!dospath::matchesDosWildcard(*name, want.namePattern)) continue;
      if (!addressable) {
        // Not to be yielded, but not to go unsaid either: the user sees the
        // file and would take its silence for a conversion.
        int ignored = 0;
        const std::optional<std::uint8_t> attribute =
            look.attribute(want.directoriesWanted, user, ignored);
        if (attribute) {
          want.passedBy.push_back({PassedBy::Reason::kUnaddressable, *name, {}, {},
                                   (*attribute & kDirectoryAttribute) != 0});
        }
        continue;
      }
      const std::optional<std::uint8_t> attribute = look.attribute(
          want.directoriesWanted, user, want.denied, want.kindOnly, &enterable);
      if (attribute) want.matches.push_back({*name, *attribute});
    }
  });
  const int readError = errno;
  for (std::size_t w = 0; w < count; ++w) {
    if (wants[w].denied != 0) wants[w].unreadable(wants[w].denied);
  }
  // Made before the lock is taken again: the other searches wait on it.
  std::unique_ptr<NameIndex> listing =
      complete ? std::make_unique<NameIndex>(std::move(names)) : nullptr;
  lock.lock();
  // In the order of the searches: each fixes the spellings it reaches for
  // the next.
  const NameIndex& read = listing != nullptr ? *listing : names;
  for (std::size_t w = 0; w < count; ++w) {
    keepOneSpelling(directory, read, wants[w].matches, wants[w].passedBy);
  }
  if (complete) {
    directory.listing = std::move(listing);
    directory.hostSpellings = std::move(spellings);
    directory.unreadable = false;
    ++directory.version;
    touch(directory);
  } else {
    for (std::size_t w = 0; w < count; ++w) {
      wants[w].passedBy.push_back(
          {PassedBy::Reason::kIncomplete, {}, causeOf(readError), {}});
    }
  }
}

std::unique_ptr<DirectorySearch> PosixFileSystem::startSearch(
    std::string_view pattern, std::uint16_t attributeMask) {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(pattern);
  // A pattern that ends in a separator has no name to match.
  if (!split || split->components.empty() || split->trailingSeparator) {
    return std::make_unique<SnapshotSearch>(std::vector<FoundEntry>{});
  }
  SearchWant want;
  want.namePattern = split->components.back();
  want.directoriesWanted = (attributeMask & kDirectoryAttribute) != 0;
  want.kindOnly = (attributeMask & kKindOnly) != 0;
  // The tree is shared by searches under way; the host is asked outside the
  // lock except for the few questions of the walk and of a name looked up
  // by its bytes. Nothing destroys a node while searches run.
  user();
  std::unique_lock<KeptLock> lock(kept_);
  trimListings();
  std::unique_ptr<Directory> scratch;
  Directory* directory = nullptr;
  {
    const HeldWhileWalking held(lock);
    directory = walk(*split, split->components.size() - 1, scratch);
  }
  // A name without wildcards is asked for by its bytes: a directory that
  // may be entered but not read still gives its files by name.
  if (!dospath::hasWildcard(want.namePattern)) {
    if (std::unique_ptr<DirectorySearch> found = searchByName(*directory, want)) return found;
  }
  searchListing(lock, *directory, &want, 1);
  if (scratch == nullptr) lock.unlock();
  return want.snapshot();
}

std::pair<std::unique_ptr<DirectorySearch>, std::unique_ptr<DirectorySearch>>
PosixFileSystem::startSearchPair(std::string_view firstPattern, std::uint16_t firstMask,
                                 std::string_view secondPattern, std::uint16_t secondMask) {
  const std::optional<dospath::ProgramPath> first = dospath::splitProgramPath(firstPattern);
  const std::optional<dospath::ProgramPath> second = dospath::splitProgramPath(secondPattern);
  // One reading serves both where both list one directory: two patterns
  // with wildcards whose directories have one shape, so that the walk of
  // the second passes through no directory that the first lists.
  const auto listed = [](const std::optional<dospath::ProgramPath>& split) {
    return split && !split->components.empty() && !split->trailingSeparator &&
           dospath::hasWildcard(split->components.back());
  };
  const auto depth = [](const dospath::ProgramPath& split) {
    return std::count_if(split.components.begin(), split.components.end() - 1,
                         [](const auto& component) { return component == "."; });
  };
  if (!listed(first) || !listed(second) || first->absolute != second->absolute ||
      first->components.size() != second->components.size() ||
      depth(*first) != depth(*second)) {
    return FileSystem::startSearchPair(firstPattern, firstMask, secondPattern, secondMask);
  }
  SearchWant wants[2];
  wants[0].namePattern = first->components.back();
  wants[0].directoriesWanted = (firstMask & kDirectoryAttribute) != 0;
  wants[0].kindOnly = (firstMask & kKindOnly) != 0;
  wants[1].namePattern = second->components.back();
  wants[1].directoriesWanted = (secondMask & kDirectoryAttribute) != 0;
  wants[1].kindOnly = (secondMask & kKindOnly) != 0;
  user();
  std::unique_lock<KeptLock> lock(kept_);
  trimListings();
  std::unique_ptr<Directory> firstScratch;
  std::unique_ptr<Directory> secondScratch;
  Directory* firstDirectory = nullptr;
  Directory* secondDirectory = nullptr;
  // A recursion's two patterns name one directory with the same bytes
  // (DOC\*.TXT and DOC\*.*): the second walk would repeat the first.
  const bool sameWalk = std::equal(first->components.begin(), first->components.end() - 1,
                                   second->components.begin(), second->components.end() - 1);
  {
    const HeldWhileWalking held(lock);
    firstDirectory = walk(*first, first->components.size() - 1, firstScratch);
    if (sameWalk && firstScratch == nullptr) {
      secondDirectory = firstDirectory;
    } else {
      secondDirectory = walk(*second, second->components.size() - 1, secondScratch);
    }
  }
  if (firstDirectory == secondDirectory) {
    searchListing(lock, *firstDirectory, wants, 2);
  } else {
    // Two directories: the second is walked again once the first is
    // listed, as its own search would walk it.
    searchListing(lock, *firstDirectory, &wants[0], 1);
    trimListings();
    {
      const HeldWhileWalking held(lock);
      secondDirectory = walk(*second, second->components.size() - 1, secondScratch);
    }
    searchListing(lock, *secondDirectory, &wants[1], 1);
  }
  // A scratch root goes with the lock held, as it came.
  if (firstScratch == nullptr && secondScratch == nullptr) lock.unlock();
  return {wants[0].snapshot(), wants[1].snapshot()};
}

}  // namespace kestrune::platform
