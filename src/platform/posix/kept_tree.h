// Name resolution on a POSIX host, and the tree of what is kept to make it
// cheap: the listings read, the spellings paths have reached, the host's
// spellings of names met in listings.
//
// A program path becomes a host path by dropping any drive prefix and by
// resolving each component in its directory as FileSystem says (exact bytes,
// else the first case-folded match in byte order, else as given); the
// separators become "/". So DOC\A.TXT opens doc/a.txt, and DOC\A.KE beside
// it is created as doc/A.KE. Relative paths are taken from the working
// directory at the time of the call, or, where it is said to stay fixed,
// from the one there was.
//
// Folding needs a directory's names, and only when a component is not there
// with its own bytes. They are read once and kept: every change the caller
// tells (directoryMade, renamed, entryRemoved, outputNamed) updates what is
// kept, so a run over a directory of 10,000 files reads it once, and a path
// of k components costs k lookups in memory. The kept names only choose the
// spelling: whether the entry is there, and what it is, the host is asked
// every time, but in a directory made through this tree and whose names it
// kept since: what is not kept there is not there (Resolution::absent),
// until an output or a directory made there finds its name taken: another
// program writes there too (writtenByOthers), and from then on the host is
// asked there as anywhere.
//
// What is kept is bounded: past the listing budget (kListingBudget bytes in
// all, as NameIndex::footprint counts them, so that a tree of one-file
// folders, whose listings cost more than their names, is bounded by what
// they take) the listings least recently used are let go (the last kRecentListings
// used never), though the node of the directory stays. A directory whose last
// listing had no two names of one folded spelling needs nothing fixed
// meanwhile: its one entry per folded name is still found by its bytes, or by
// reading the listing again. What paths have reached in a directory with such
// twins (ReachedNames) is never let go. So a run over a tree of 500,000 files
// keeps a few thousand listings at most, and resolves exactly as if it kept
// them all.
//
// What is kept can fall behind changes made behind the caller's back. Those
// are still found by their exact bytes (a name that is not known is used as
// given), but a name that differs in case only is found once the directory
// is read again: by a search, by forget(), or when the working directory
// changes. Two spellings of one directory (relative and absolute, through
// ".." or through a symbolic link) keep separate listings, each true to the
// changes made through it.
//
// Threads: every member but forget() may be called from several threads at
// once. The lock (lock()) guards every Directory node and all that a
// KeptTree keeps; members that take a KeptHold need it held and say whether
// they may let it go. The others take it themselves. The host is asked
// outside the lock but for the few questions of a walk's components and of a
// listing read to fold a name. Nodes taken out of the tree are kept until the
// tree ends, since another call may still be on its way through one, or in
// what a thread remembers of its last walks.
#ifndef KESTRUNE_PLATFORM_POSIX_KEPT_TREE_H_
#define KESTRUNE_PLATFORM_POSIX_KEPT_TREE_H_

#include <atomic>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include "dospath/program_path.h"
#include "platform/host_names.h"
#include "platform/name_index.h"
#include "platform/posix/kept_lock.h"

namespace kestrune::platform::posix {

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

// A node's host path and its program name in the parent, in one block of
// memory, the name taken from the path's end where the path ends with it
// (as it does but where the host spells it otherwise): a tree of tens of
// thousands of folders keeps one per folder on each side of a run.
class NodePaths {
 public:
  NodePaths(std::string_view hostPath, std::string_view entryName);
  std::string_view hostPath() const {
    const Header header = read();
    return {block_.get() + sizeof(Header), header.hostLength};
  }
  std::string_view entryName() const {
    const Header header = read();
    const std::uint32_t length = header.nameLength & ~kApart;
    const std::size_t at = (header.nameLength & kApart) != 0 ? header.hostLength + 1
                                                              : header.hostLength - length;
    return {block_.get() + sizeof(Header) + at, length};
  }

 private:
  // Set in nameLength where the name follows the path, not ends it.
  static constexpr std::uint32_t kApart = std::uint32_t{1} << 31;
  struct Header {
    std::uint32_t hostLength;
    std::uint32_t nameLength;
  };
  Header read() const {
    Header header;
    std::memcpy(&header, block_.get(), sizeof header);
    return header;
  }
  std::unique_ptr<char[]> block_;
};

struct Directory;

// The nodes of a directory's entries, found by their program names: an
// owning table with open addressing, made with the first node. Most
// directories of a tree are leaves, which then cost one pointer, and an
// entry costs a pointer or two, not a node of a map of its own.
class ChildNodes {
 public:
  Directory* find(std::string_view name) const;
  // The node of `name`, or an empty place for it.
  std::unique_ptr<Directory>& place(std::string_view name);
  // Takes the node of `name` out, if there is one.
  std::unique_ptr<Directory> take(std::string_view name);
  std::size_t size() const { return table_ == nullptr ? 0 : table_->count; }
  // Hands every node to `visit`, in no order.
  template <typename Visit>
  void forEach(Visit visit) const {
    if (table_ == nullptr) return;
    for (const std::unique_ptr<Directory>& node : table_->slots) {
      if (node != nullptr) visit(*node);
    }
  }

 private:
  struct Table {
    std::vector<std::unique_ptr<Directory>> slots;  // a power of two in size
    std::size_t count = 0;
  };
  // The place of `name` in `slots`: its node, or the empty place it would take.
  static std::size_t probe(const Table& table, std::string_view name);

  std::unique_ptr<Table> table_;
};

// The directories with a listing, linked through their nodes from the last
// used (newest) to the least recently used (oldest).
struct Listings {
  Directory* newest = nullptr;
  Directory* oldest = nullptr;
  std::size_t count = 0;
  std::size_t bytes = 0;  // the footprints of all of their listings

  void unlink(Directory& directory);
  void pushNewest(Directory& directory);
};

// One directory as far as the tree knows it. Nodes form a tree that mirrors
// the resolved host paths, so resolving a path walks k nodes and never
// builds a key from the whole path. Every field is guarded by the tree's
// lock, and a node is destroyed with it held.
struct Directory {
  Directory(std::string_view path, const HostNames& hostNames, Listings& kept,
            std::string_view name = {})
      : paths(path, name), names(hostNames), listings(kept) {}
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  std::string_view hostPath() const { return paths.hostPath(); }
  // Its program name in the parent; "" for a root.
  std::string_view entryName() const { return paths.entryName(); }
  // "" stands for the working directory.
  std::string osPath() const {
    return hostPath().empty() ? std::string(".") : std::string(hostPath());
  }

  // The host path of the entry whose program name is `name`: the host's
  // spelling met in a listing, else the name's own host form.
  std::string childPath(std::string_view name) const {
    // A node knows its own host path, even after the listing that told
    // its spelling is let go.
    if (const std::string* met = hostSpellings.find(name)) return rawChildPath(*met);
    if (const Directory* node = subdirectories.find(name)) return std::string(node->hostPath());
    return rawChildPath(names.toHost(name));
  }
  std::string rawChildPath(std::string_view hostName) const {
    const std::string_view own = hostPath();
    std::string path;
    path.reserve(own.size() + 1 + hostName.size());
    path = own;
    if (!path.empty() && path.back() != '/') path += '/';
    path += hostName;
    return path;
  }

  // The node of the entry `name` (a resolved program name), made when first
  // asked for. `known`: the entry is known to exist with those bytes.
  Directory& subdirectory(const std::string& name, bool known) {
    std::unique_ptr<Directory>& slot = subdirectories.place(name);
    if (!slot) slot = std::make_unique<Directory>(childPath(name), names, listings, name);
    if (known) slot->present = true;
    return *slot;
  }

  // Takes the node of `name` out of the tree. The caller keeps it alive
  // while pointers into it may still be in use.
  std::unique_ptr<Directory> detach(const std::string& name) {
    ++version;
    return subdirectories.take(name);
  }

  NodePaths paths;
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
  // Made through this tree, and its listing kept since: every entry in it
  // came through the tree's owner, so a name the listing does not hold is
  // not there, and the host need not be asked (outputs into a folder of
  // their own asked twice each, under the folder's lock in the kernel,
  // which the naming of the outputs beside them then waited for).
  bool madeHere = false;
  std::uint32_t counted = 0;  // of listings.bytes
  // Counts the changes that may make a name resolve here otherwise than
  // before (its listing, the spellings fixed or met, a node taken out):
  // the walks a thread remembers through this directory hold while it
  // stays.
  std::uint32_t version = 0;
  std::unique_ptr<NameIndex> listing;
  ReachedNames reached;
  ChildNodes subdirectories;
  Listings& listings;
  Directory* newer = nullptr;  // in the order of use of the listings
  Directory* older = nullptr;
};

// Where a path led. Its pointers into the tree stay valid while the tree
// lives; what they point to is read and changed under the tree's lock only.
struct Resolution {
  Resolution() = default;
  Resolution(Resolution&&) = default;
  Resolution& operator=(Resolution&&) = default;
  // A scratch root takes part in the order of use of the listings, which
  // the lock guards.
  ~Resolution() {
    if (scratchRoot != nullptr && kept != nullptr) {
      const KeptHold hold(*kept);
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
  // Left to the caller, who asked for it: the host was not asked for the
  // last component by the bytes that it would have been asked for first.
  // A question of the caller's about hostPath stands for that one; where
  // it finds nothing there, the path is resolved again in full.
  bool leafUnasked = false;
};

class KeptTree {
 public:
  // The bytes the kept listings may take together before the least recently
  // used are let go; the last few used are kept whatever their size, so that
  // one directory larger than all the rest does not make its parents read
  // again at every path.
  static constexpr std::size_t kListingBudget = std::size_t{4} << 20;
  static constexpr std::size_t kRecentListings = 16;

  // With `utf8Names`, host names are UTF-8 (HostNames). `fixedWorkingDirectory`:
  // the caller never changes the working directory while the tree lives, so
  // relative paths need not ask the host which one it is.
  KeptTree(bool utf8Names, bool fixedWorkingDirectory);
  ~KeptTree();
  KeptTree(const KeptTree&) = delete;
  KeptTree& operator=(const KeptTree&) = delete;

  const HostNames& hostNames() const { return *hostNames_; }
  KeptLock& lock() { return kept_; }

  // Resolves every component of `path`; none for a path without one, or one
  // that is no program path. Takes the lock.
  std::optional<Resolution> resolve(std::string_view path);
  // `leafByCaller`: the caller asks the host about the last component
  // itself (Resolution::leafUnasked).
  std::optional<Resolution> resolve(const dospath::ProgramPath& path,
                                    bool leafByCaller = false);

  // The host path of the directory part of `path`, each name in its own host
  // form, without resolving anything.
  std::string directoryAsWritten(const dospath::ProgramPath& path) const;
  // The same as far as the tree knows the host's spelling of the
  // directories (asking the host nothing), as written beyond. `known`: the
  // tree holds each of them as seen there. `plain`: none of those it passes
  // lists twins. Takes the lock.
  std::string keptSpelling(const dospath::ProgramPath& path, bool* known = nullptr,
                           bool* plain = nullptr);

  // What the owner changed on the host, told after the host did it. Each
  // takes the lock.
  // `r` was made a directory: known to be empty, so files created in it
  // next need no read, and with nothing left over to sweep.
  void directoryMade(const Resolution& r);
  // The entry of `from` was moved to `to`.
  void renamed(const Resolution& from, const Resolution& to);
  // The entry of `r` is gone.
  void entryRemoved(const Resolution& r);
  // An output was opened to take the name of `r`: known from now on.
  void outputNamed(const Resolution& r);
  // Where `r` was found absent without asking the host (a directory made
  // here): what makes that directory ask the host again, once another
  // program is seen to write into it. Empty otherwise. May be called from
  // any thread while the tree lives; takes the lock.
  std::function<void()> writtenByOthers(const Resolution& r);

  // True the first time that leftovers are to be swept from `directory` (a
  // host path ending in "/"), or from the directory that holds the last
  // component of `r`: marked by the host path where a link leads out of the
  // tree, else in the node. Takes the lock.
  bool firstSweep(const std::string& directory);
  bool firstSweepBeside(const Resolution& r);

  // For a search of the tree's directories, with the lock held.
  // Lets go of the least recently used listings until the kept ones hold at
  // most the budget, or only the kRecentListings last used are left. Nodes
  // stay, so no pointer into the tree is left dangling; called at the start
  // of a call.
  void trimListings(const KeptHold& hold);
  // The node of the directory named by the first `count` components; lets
  // the lock go while it asks the host. `scratch` receives a root made for
  // this walk alone, which must go with the lock held.
  Directory* walk(KeptHold& hold, const dospath::ProgramPath& path, std::size_t count,
                  std::unique_ptr<Directory>& scratch);
  // Marks the listing of `directory` as just used and counts its names;
  // call after every change of it.
  void touch(const KeptHold& hold, Directory& directory);
  // The program name of a host name found in a listing, or none when it has
  // none; a host name that is not the program name's own host form goes
  // into `spellings`. Needs no lock.
  std::optional<std::string> programName(std::string_view hostName,
                                         SpellingMap& spellings) const;
  // A listing was read from the host.
  void countRead() { ++directoryReads_; }

  // Drops every listing kept so far; no other call may run meanwhile.
  void forget();
  // How many times a directory listing has been read.
  std::uint64_t directoryReads() const { return directoryReads_.load(); }
  // The footprint of the listings kept now.
  std::size_t keptBytes() const { return listings_->bytes; }
  // A budget other than kListingBudget; before any other call.
  void setListingBudget(std::size_t bytes) { listingBudget_ = bytes; }

 private:
  void touch(Directory& directory);
  void trimListings();
  // Records the entry `name` made in `directory` by the owner.
  void added(Directory& directory, const std::string& name);
  // Forgets the entry `name` that the owner took out of `directory`.
  void removed(Directory& directory, const std::string& name);
  Directory* relativeRoot(std::unique_ptr<Directory>& scratch);
  // The host name that `name` stands for in `directory`; `present` tells
  // whether an entry with those bytes is known to exist. When the host is
  // asked about the name itself, its answer goes into `leaf`, if given.
  std::string resolveComponent(KeptHold& hold, Directory& directory, std::string_view name,
                               bool& present, Resolution* leaf = nullptr);
  bool readListing(Directory& directory);
  // Keeps a node taken out of the tree until the tree ends: another thread
  // may still hold a pointer into it from a resolution.
  void retire(std::unique_ptr<Directory> node);

  std::unique_ptr<HostNames> hostNames_;
  // The order of use of the kept listings; made before the roots, which
  // unlink themselves from it when they go.
  std::unique_ptr<Listings> listings_;
  std::unique_ptr<Directory> absoluteRoot_;
  std::unique_ptr<Directory> relativeRoot_;
  std::string relativeRootCwd_;  // the working directory it stands for
  // Told apart in what threads remember of their walks, which outlive a
  // tree; roots_ counts the roots replaced.
  const std::uint64_t serial_;
  std::uint64_t roots_ = 0;
  std::atomic<std::uint64_t> directoryReads_{0};
  std::size_t listingBudget_ = kListingBudget;
  // Swept where a symbolic link led out of the tree of nodes, and where an
  // output was staged above its own directory.
  std::set<std::string> sweptDirectories_;
  const bool fixedWorkingDirectory_;
  // Guards the nodes, sweptDirectories_, retired_ and the roots.
  KeptLock kept_;
  std::vector<std::unique_ptr<Directory>> retired_;
};

}  // namespace kestrune::platform::posix

#endif  // KESTRUNE_PLATFORM_POSIX_KEPT_TREE_H_
