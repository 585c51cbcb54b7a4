#include "platform/posix/kept_tree.h"

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "dospath/name_hash.h"
#include "platform/posix/directory_reader.h"

namespace kestrune::platform::posix {

NodePaths::NodePaths(std::string_view hostPath, std::string_view entryName) {
  const bool inPath = hostPath.size() >= entryName.size() &&
                      hostPath.substr(hostPath.size() - entryName.size()) == entryName;
  Header header;
  header.hostLength = static_cast<std::uint32_t>(hostPath.size());
  header.nameLength = static_cast<std::uint32_t>(entryName.size()) | (inPath ? 0 : kApart);
  const std::size_t size =
      sizeof header + hostPath.size() + 1 + (inPath ? 0 : entryName.size() + 1);
  block_.reset(new char[size]);
  char* const at = block_.get();
  std::memcpy(at, &header, sizeof header);
  char* const path = at + sizeof header;
  std::memcpy(path, hostPath.data(), hostPath.size());
  path[hostPath.size()] = '\0';
  if (!inPath) {
    std::memcpy(path + hostPath.size() + 1, entryName.data(), entryName.size());
    path[hostPath.size() + 1 + entryName.size()] = '\0';
  }
}

Directory::~Directory() {
  if (listed) {
    listings.bytes -= counted;
    listings.unlink(*this);
  }
}

std::size_t ChildNodes::probe(const Table& table, std::string_view name) {
  const std::size_t mask = table.slots.size() - 1;
  std::size_t i = dospath::hashBytes<std::uint32_t>(name) & mask;
  while (table.slots[i] != nullptr && table.slots[i]->entryName() != name) i = (i + 1) & mask;
  return i;
}

Directory* ChildNodes::find(std::string_view name) const {
  if (table_ == nullptr) return nullptr;
  return table_->slots[probe(*table_, name)].get();
}

std::unique_ptr<Directory>& ChildNodes::place(std::string_view name) {
  if (table_ == nullptr) {
    table_ = std::make_unique<Table>();
    table_->slots.resize(2);
  }
  Table& table = *table_;
  std::size_t i = probe(table, name);
  if (table.slots[i] != nullptr) return table.slots[i];
  // At most half full, so that a probe ends soon at an empty place. The
  // caller fills the place it is given.
  if ((table.count + 1) * 2 > table.slots.size()) {
    std::vector<std::unique_ptr<Directory>> old(table.slots.size() * 2);
    old.swap(table.slots);
    for (std::unique_ptr<Directory>& node : old) {
      if (node != nullptr) table.slots[probe(table, node->entryName())] = std::move(node);
    }
    i = probe(table, name);
  }
  ++table.count;
  return table.slots[i];
}

std::unique_ptr<Directory> ChildNodes::take(std::string_view name) {
  if (table_ == nullptr) return nullptr;
  Table& table = *table_;
  std::size_t i = probe(table, name);
  std::unique_ptr<Directory> node = std::move(table.slots[i]);
  if (node == nullptr) return node;
  --table.count;
  // The nodes after it in its run move back where their probes pass the
  // place left empty, so that every probe still ends at its node.
  const std::size_t mask = table.slots.size() - 1;
  for (std::size_t j = (i + 1) & mask; table.slots[j] != nullptr; j = (j + 1) & mask) {
    const std::size_t home = dospath::hashBytes<std::uint32_t>(table.slots[j]->entryName()) & mask;
    if (((j - home) & mask) >= ((j - i) & mask)) {
      table.slots[i] = std::move(table.slots[j]);
      i = j;
    }
  }
  return node;
}

void Listings::unlink(Directory& directory) {
  (directory.newer != nullptr ? directory.newer->older : newest) = directory.older;
  (directory.older != nullptr ? directory.older->newer : oldest) = directory.newer;
  directory.newer = directory.older = nullptr;
  --count;
}

void Listings::pushNewest(Directory& directory) {
  directory.newer = nullptr;
  directory.older = newest;
  (newest != nullptr ? newest->newer : oldest) = &directory;
  newest = &directory;
  ++count;
}

namespace {

std::atomic<std::uint64_t> treeSerials{0};

// False only when `name` has no byte a to z, so is surely its own folded
// form; a trail byte in that range answers true, which only costs a fold.
bool hasSmallLetter(std::string_view name) {
  for (const char c : name) {
    if (c >= 'a' && c <= 'z') return true;
  }
  return false;
}

// The last walks a thread made, each step with the directory it resolved
// its component in (and that directory's version then) and the node it
// reached. A walk that asked nothing of the host and reached nodes known to
// be there gives the same nodes again as long as none of those directories
// has changed, and walking it again would change nothing but the order of
// use of their listings, which recalling it repeats. Each thread has its
// own, so recalling needs nothing but the lock the walk holds anyway.
struct WalkMemo {
  struct Step {
    std::size_t end;  // of the component in `key`
    Directory* in;    // null for "."
    std::uint32_t version;
    Directory* node;
  };
  std::uint64_t owner = 0;  // the tree's serial number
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

constexpr std::size_t kWalkMemos = 4;

// This thread's memory of its last walks.
WalkMemo* walkMemos() {
  static thread_local WalkMemo memos[kWalkMemos];
  return memos;
}

// The one node of `directory` that is there and whose name folds as `name`
// does, among at most kFoldedScan nodes; null for none, for two, or for
// more nodes.
constexpr std::size_t kFoldedScan = 64;
const Directory* onlyFoldedNode(const Directory& directory, std::string_view name) {
  if (directory.subdirectories.size() > kFoldedScan) return nullptr;
  const std::string fold = dospath::foldNameCase(name);
  const Directory* only = nullptr;
  bool twice = false;
  directory.subdirectories.forEach([&](const Directory& node) {
    if (!node.present || node.entryName().size() != fold.size() ||
        dospath::foldNameCase(node.entryName()) != fold) {
      return;
    }
    twice = only != nullptr;
    only = &node;
  });
  return twice ? nullptr : only;
}

}  // namespace

KeptTree::KeptTree(bool utf8Names, bool fixedWorkingDirectory)
    : hostNames_(std::make_unique<HostNames>(utf8Names)),
      listings_(std::make_unique<Listings>()),
      absoluteRoot_(std::make_unique<Directory>("/", *hostNames_, *listings_)),
      serial_(++treeSerials),
      fixedWorkingDirectory_(fixedWorkingDirectory) {}

KeptTree::~KeptTree() = default;

void KeptTree::retire(std::unique_ptr<Directory> node) {
  if (node) retired_.push_back(std::move(node));
}

void KeptTree::forget() {
  const KeptHold hold(kept_);
  ++roots_;
  retire(std::exchange(absoluteRoot_,
                       std::make_unique<Directory>("/", *hostNames_, *listings_)));
  retire(std::move(relativeRoot_));
  relativeRootCwd_.clear();
}

void KeptTree::touch(const KeptHold&, Directory& directory) { touch(directory); }

void KeptTree::touch(Directory& directory) {
  Listings& kept = *listings_;
  if (!directory.listing) {
    if (directory.listed) {
      kept.bytes -= directory.counted;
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
  kept.bytes -= directory.counted;
  directory.counted = static_cast<std::uint32_t>(directory.listing->footprint());
  kept.bytes += directory.counted;
}

void KeptTree::added(Directory& directory, const std::string& name) {
  ++directory.version;
  if (directory.listing) {
    directory.listing->add(name);
    touch(directory);
  } else {
    // Made as given, where no listing could tell another spelling.
    directory.twinFree = false;
  }
}

void KeptTree::removed(Directory& directory, const std::string& name) {
  ++directory.version;
  if (directory.listing) {
    directory.listing->remove(name);
    touch(directory);
  }
  directory.reached.forget(name);
  directory.hostSpellings.erase(name);
  retire(directory.detach(name));
}

void KeptTree::trimListings(const KeptHold&) { trimListings(); }

void KeptTree::trimListings() {
  Listings& kept = *listings_;
  while (kept.bytes > listingBudget_ && kept.count > kRecentListings) {
    Directory& directory = *kept.oldest;
    directory.twinFree = !directory.listing->hasTwins();
    ++directory.version;
    directory.listing.reset();
    directory.madeHere = false;
    directory.hostSpellings.clear();
    touch(directory);
  }
}

Directory* KeptTree::relativeRoot(std::unique_ptr<Directory>& scratch) {
  if (fixedWorkingDirectory_) {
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

std::optional<std::string> KeptTree::programName(std::string_view hostName,
                                                 SpellingMap& spellings) const {
  std::optional<std::string> name = hostNames_->toProgram(hostName);
  if (name && hostNames_->utf8() && hostNames_->toHost(*name) != hostName) {
    spellings.emplace(*name, std::string(hostName));
  }
  return name;
}

bool KeptTree::readListing(Directory& directory) {
  if (directory.unreadable) return false;
  const int dir = openDirectory(directory.osPath().c_str());
  if (dir < 0) {
    if (errno == EACCES) directory.unreadable = true;
    ++directory.version;
    return false;
  }
  ++directoryReads_;
  NameIndex names;
  SpellingMap spellings;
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

std::string KeptTree::resolveComponent(KeptHold& hold, Directory& directory,
                                       std::string_view name, bool& present,
                                       Resolution* leaf) {
  present = false;
  const bool leafByCaller = leaf != nullptr && std::exchange(leaf->leafUnasked, false);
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
  if (!directory.listing && fixed == nullptr && directory.twinFree &&
      directory.subdirectories.find(name) == nullptr) {
    // The listing let go had one entry of each folded name, and nothing
    // was added since: a node seen there in other letters is what the
    // listing would answer, where asking the host would take a failed
    // stat and a reading (a searched tree's paths are upper case, its
    // folders seldom). A few nodes only: each miss scans them all.
    if (const Directory* const folded = onlyFoldedNode(directory, name)) {
      return reach(std::string(folded->entryName()));
    }
  }
  if (!directory.listing) {
    // A name present with exactly these bytes wins anyway, so the listing is
    // read only when folding has to decide.
    for (const std::string_view wanted :
         {fixed != nullptr ? std::string_view(*fixed) : name, name}) {
      const Directory* const known = directory.subdirectories.find(wanted);
      if (known != nullptr && known->present) {
        return reach(std::string(wanted));
      }
      // Where what is found by these bytes would be taken as it is.
      if (leafByCaller &&
          (fixed != nullptr ? *fixed == wanted : !hasSmallLetter(name) || directory.twinFree)) {
        leaf->leafUnasked = true;
        return std::string(wanted);
      }
      struct stat st;
      const std::string host = directory.childPath(wanted);
      const std::string raw = hostNames_->utf8() ? directory.rawChildPath(wanted) : host;
      // The host's answers come without the lock: the node stays (nodes
      // are retired, never freed), and what it holds is read again after.
      bool seen = false;
      bool rawSeen = false;
      {
        const KeptHold::Released released(hold);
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
    if (!directory.listing->hasTwins()) {
      return resolveComponent(hold, directory, name, present, leaf);
    }
  }
  if (fixed != nullptr && directory.listing->contains(*fixed)) return reach(*fixed);
  std::optional<std::string> found = directory.listing->find(name);
  if (!found) return std::string(name);
  return reach(std::move(*found));
}

Directory* KeptTree::walk(KeptHold& hold, const dospath::ProgramPath& path,
                          std::size_t count, std::unique_ptr<Directory>& scratch) {
  Directory* const root = path.absolute ? absoluteRoot_.get() : relativeRoot(scratch);
  Directory* directory = root;
  if (scratch != nullptr) {
    // A root made for this walk alone: nothing to remember.
    for (std::size_t i = 0; i < count; ++i) {
      const std::string_view component = path.components[i];
      if (component == ".") continue;
      bool present = false;
      const std::string name = resolveComponent(hold, *directory, component, present);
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
  const std::uint64_t releases = hold.releases();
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
    const std::string name = resolveComponent(hold, *in, component, present);
    directory = &in->subdirectory(name, present);
    known = known && directory->present;
    walked.push_back({0, in, 0, directory});
  }
  if (!known || hold.releases() != releases) return directory;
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

std::optional<Resolution> KeptTree::resolve(std::string_view path) {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(path);
  if (!split) return std::nullopt;
  return resolve(*split);
}

std::optional<Resolution> KeptTree::resolve(const dospath::ProgramPath& path,
                                            bool leafByCaller) {
  if (path.components.empty()) return std::nullopt;
  KeptHold hold(kept_);
  trimListings();
  Resolution result;
  result.leafUnasked = leafByCaller;
  result.parent = walk(hold, path, path.components.size() - 1, result.scratchRoot);
  bool present = false;
  // With a trailing separator the host looks at another thing than lstat
  // of the name: what it leads to, which must be a directory.
  result.leaf = resolveComponent(hold, *result.parent, path.components.back(), present,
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

std::string KeptTree::directoryAsWritten(const dospath::ProgramPath& path) const {
  std::string directory = path.absolute ? "/" : "";
  for (std::size_t i = 0; i + 1 < path.components.size(); ++i) {
    directory += hostNames_->toHost(path.components[i]);
    directory += '/';
  }
  return directory;
}

std::string KeptTree::keptSpelling(const dospath::ProgramPath& path, bool* known,
                                   bool* plain) {
  const std::size_t count = path.components.size() - 1;
  const KeptHold hold(kept_);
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
    const Directory* const node = directory->subdirectories.find(name);
    if (node == nullptr) {
      host = directory->childPath(name);
      ++i;
      allKnown = false;
      break;
    }
    directory = node;
    allKnown = allKnown && directory->present;
    host = directory->hostPath();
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

void KeptTree::directoryMade(const Resolution& r) {
  const KeptHold hold(kept_);
  added(*r.parent, r.leaf);
  retire(r.parent->detach(r.leaf));
  Directory& made = r.parent->subdirectory(r.leaf, true);
  made.listing = std::make_unique<NameIndex>();
  made.listing->add(".");
  made.listing->add("..");
  made.madeHere = true;
  touch(made);
  made.swept = true;
}

void KeptTree::renamed(const Resolution& from, const Resolution& to) {
  // Both parents may be the same node, or one may lie in the other's
  // subtree through "..": the detached nodes are retired, not freed.
  const KeptHold hold(kept_);
  added(*to.parent, to.leaf);
  retire(to.parent->detach(to.leaf));
  removed(*from.parent, from.leaf);
}

void KeptTree::entryRemoved(const Resolution& r) {
  const KeptHold hold(kept_);
  removed(*r.parent, r.leaf);
}

void KeptTree::outputNamed(const Resolution& r) {
  const KeptHold hold(kept_);
  added(*r.parent, r.leaf);
}

std::function<void()> KeptTree::writtenByOthers(const Resolution& r) {
  // Only a directory made here answers without the host, and a node of the
  // kept tree is never freed while the tree lives.
  if (!r.absent) return {};
  Directory* const directory = r.parent;
  return [this, directory] {
    const KeptHold hold(kept_);
    directory->madeHere = false;
    ++directory->version;
  };
}

bool KeptTree::firstSweep(const std::string& directory) {
  const KeptHold hold(kept_);
  return sweptDirectories_.insert(directory).second;
}

bool KeptTree::firstSweepBeside(const Resolution& r) {
  const KeptHold hold(kept_);
  return !std::exchange(r.parent->swept, true);
}

}  // namespace kestrune::platform::posix
