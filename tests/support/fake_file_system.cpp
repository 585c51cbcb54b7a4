/*
 * Answers file and search operations from a tree of nodes held in memory. Paths are split by
 * dospath; walk() follows the directory part and locate() resolves the last component, while
 * addPath() matches names byte for byte when a test builds the tree. A node holds its place in the
 * tree and points to a FileData, which several names may share. An output gathers its bytes in a
 * FileData of its own and enters the tree through a callback at commit. Injected failures are kept
 * under the folded path from keyOf() and looked up when an operation names that path. Public
 * operations lock the tree first; the private helpers take no lock and count on their caller's.
 */
#include "support/fake_file_system.h"

#include <functional>
#include <stdexcept>
#include <utility>

#include "dospath/program_path.h"
#include "dospath/wildcard.h"
#include "platform/name_index.h"
#include "support/memory_streams.h"
#include "support/null_file_system.h"

namespace kestrune::testing {

using platform::FileTime;

namespace {

// What an open output and its entry share, so that an output whose entry is
// removed or renamed meanwhile still has somewhere to write, as on a host.
struct FileData {
  std::string bytes;
  FileTime mtime;
  std::uint16_t permissions = 0644;
};

// Collects its bytes apart from the tree; commit() hands them to `place`,
// which puts them under the output's name, as a rename into place does.
class FakeOutput final : public platform::OutputFile {
 public:
  using Place = std::function<bool(std::shared_ptr<FileData>)>;
  FakeOutput(Place place, bool textMode, std::size_t failAfter)
      : OutputFile(textMode),
        place_(std::move(place)),
        failAfter_(failAfter) {}
  // Nothing here calls place_, so an output dropped without commit() leaves the tree as it was.
  ~FakeOutput() override { discardBuffer(); }

  // One attempt only: the flag is set before the work, so a second call returns false even when
  // the first one failed. By then file_ may have been moved away.
  bool commit() override {
    if (committed_) return false;
    committed_ = true;
    // close() comes first because it can still fail; then place_ is not called and the name keeps
    // its old file.
    return close() && place_(std::move(file_));
  }

 protected:
  // Takes what still fits and reports failure if that is less than was given. With failAfter_ 10
  // and 8 bytes held, a write of 5 has room for 2, appends 2 and returns false.
  bool writeRaw(const char* bytes, std::size_t size) override {
    // The comparison comes before the subtraction because the sizes are unsigned: a difference
    // below zero would wrap to a huge room.
    const std::size_t room =
        failAfter_ > file_->bytes.size() ? failAfter_ - file_->bytes.size() : 0;
    const std::size_t n = size < room ? size : room;
    file_->bytes.append(bytes, n);
    return n == size;
  }

 private:
  Place place_;
  std::shared_ptr<FileData> file_ = std::make_shared<FileData>();
  std::size_t failAfter_;
  bool committed_ = false;
};


}  // namespace

// One file or directory. `names` and `children` must hold the same set of names: the first gives
// the order and the folded lookup, the second owns the nodes and finds them by exact bytes. Code
// that adds or removes a name has to change both.
struct FakeFileSystem::Node {
  bool isDirectory = false;
  bool readOnly = false;
  // Not owning, and null only for the root. A node that moves to another directory needs it set
  // anew, since ".." and the subtree check in rename() follow it.
  Node* parent = nullptr;
  // Directories use it too, for their time.
  std::shared_ptr<FileData> data = std::make_shared<FileData>();
  platform::NameIndex names;  // of the children, in the order of adding
  // Spellings fixed by resolution and searches, as the host layer keeps
  // them; lookups are const, and this is no part of the tree.
  mutable platform::ReachedNames reached;
  std::map<std::string, std::unique_ptr<Node>, std::less<>> children;

  Node* child(const std::string& name) const {
    const auto it = children.find(name);
    return it == children.end() ? nullptr : it->second.get();
  }

  // The child a component reaches, by the host layer's rules: the spelling
  // fixed for its folded name while that is there, else as NameIndex
  // finds it; what is found is fixed.
  std::optional<std::string> reach(std::string_view component) const {
    // Without twins there is no choice of spelling to remember, so `reached` is neither read nor
    // written.
    if (!names.hasTwins()) return names.find(component);
    std::string fold = dospath::foldNameCase(component);
    const std::string* fixed = reached.find(fold);
    // A fixed spelling counts only while the directory still has that name; a stale one gives way
    // to a fresh lookup.
    std::optional<std::string> found =
        fixed != nullptr && names.contains(*fixed) ? std::optional<std::string>(*fixed)
                                                   : names.find(component);
    // As the host layer: an upper-case name reached by its own bytes is
    // not fixed.
    const bool ownFold = fixed == nullptr && found && *found == component && fold == component;
    // Say A.TXT and a.txt both exist and nothing is fixed. Asking for a.txt finds it by its bytes
    // and fixes it for the fold A.TXT, so a later request for A.TXT gets a.txt as well. Asking for
    // A.TXT first fixes nothing.
    if (found && !ownFold && (fixed == nullptr || *fixed != *found)) {
      reached.fix(std::move(fold), *found);
    }
    return found;
  }
};

// What locate() found. A null node with a parent means the name is free and can be created there;
// a null parent comes only with a node that must not be renamed or removed through this path.
struct FakeFileSystem::Location {
  Node* parent = nullptr;  // null for "." and ".."
  std::string leaf;      // resolved, or as given when there is no entry
  Node* node = nullptr;  // the entry, if there is one
  bool mustBeDirectory = false;  // the path ended in a separator
};

// The clock starts at second 1 and stands still until tick(), so entries added without a tick
// between them have equal times.
FakeFileSystem::FakeFileSystem()
    : root_(std::make_unique<Node>()),
      clock_(std::make_shared<FileTime>(FileTime{1, 0})) {
  // A node is a file by default, and walk() starts from the root without checking it.
  root_->isDirectory = true;
}

// Defined here because destroying root_ needs the complete Node, which the header only declares.
FakeFileSystem::~FakeFileSystem() = default;

// Follows the first `count` components from the root. Returns null when one is missing or is a
// file, so a path cannot lead through a file.
FakeFileSystem::Node* FakeFileSystem::walk(
    const dospath::ProgramPath& path, std::size_t count) const {
  Node* directory = root_.get();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view component = path.components[i];
    if (component == ".") continue;
    if (component == "..") {
      // At the root ".." stays where it is, so "..\DOC" leads to the same place as "DOC".
      if (directory->parent != nullptr) directory = directory->parent;
      continue;
    }
    const std::optional<std::string> name = directory->reach(component);
    if (!name) return nullptr;
    // child() cannot give null here: reach() returns a stored name, and `names` and `children` are
    // kept in step.
    directory = directory->child(*name);
    if (!directory->isDirectory) return nullptr;
  }
  return directory;
}

// Tells a missing directory part from a missing last name. With DOC there and no NEW.TXT in it,
// "DOC\NEW.TXT" gives parent DOC, leaf NEW.TXT and a null node; with no DOC it gives nullopt.
std::optional<FakeFileSystem::Location> FakeFileSystem::locate(
    std::string_view path) const {
  const std::optional<dospath::ProgramPath> split =
      dospath::splitProgramPath(path);
  if (!split || split->components.empty()) return std::nullopt;
  Node* directory = walk(*split, split->components.size() - 1);
  if (directory == nullptr) return std::nullopt;
  const std::string_view last = split->components.back();
  Location location;
  if (last == "." || last == "..") {
    // Always there, and no name of its own to change: no parent.
    location.node = last == "." || directory->parent == nullptr
                        ? directory
                        : directory->parent;
    return location;
  }
  location.parent = directory;
  location.mustBeDirectory = split->trailingSeparator;
  if (std::optional<std::string> name = directory->reach(last)) {
    location.leaf = std::move(*name);
    location.node = directory->child(location.leaf);
    // A trailing separator asks for a directory, so "DOC\A.TXT\" leads nowhere when A.TXT is a
    // file.
    if (location.mustBeDirectory && !location.node->isDirectory) {
      return std::nullopt;
    }
  } else {
    // The caller's spelling is kept, since makeDirectory(), rename() and a commit store this leaf
    // as the new name.
    location.leaf = std::string(last);
  }
  return location;
}

// Null covers both a missing directory part and a missing entry; callers that must tell them apart
// use locate().
FakeFileSystem::Node* FakeFileSystem::find(std::string_view path) const {
  const std::optional<Location> location = locate(path);
  return location ? location->node : nullptr;
}

FakeFileSystem::Node& FakeFileSystem::findOrThrow(
    std::string_view path) const {
  Node* node = find(path);
  if (node == nullptr) {
    throw std::invalid_argument("no such entry: " + std::string(path));
  }
  return *node;
}

// Works on the text alone and never looks at the tree, so a control can name a file that does not
// exist yet. "doc\.\sub\..\a.txt" and "DOC\A.TXT" give one key, and names that differ only in case
// share their controls.
std::string FakeFileSystem::keyOf(std::string_view path) {
  std::vector<std::string> parts;
  if (const std::optional<dospath::ProgramPath> split =
          dospath::splitProgramPath(path)) {
    for (const std::string_view component : split->components) {
      if (component == ".") continue;
      if (component == "..") {
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(dospath::foldNameCase(component));
    }
  }
  std::string key;
  for (const std::string& part : parts) {
    if (!key.empty()) key += '\\';
    key += part;
  }
  return key;
}

// Returns the entry at `path`, making whatever is missing on the way. New nodes get the current
// time; one that is already there keeps its own.
FakeFileSystem::Node& FakeFileSystem::addPath(std::string_view path,
                                              bool directory) {
  const std::optional<dospath::ProgramPath> split =
      dospath::splitProgramPath(path);
  if (!split || split->components.empty()) {
    throw std::invalid_argument("not a path: " + std::string(path));
  }
  Node* node = root_.get();
  for (std::size_t i = 0; i < split->components.size(); ++i) {
    const bool last = i + 1 == split->components.size();
    const std::string name(split->components[i]);
    Node* next = node->child(name);
    if (next == nullptr) {
      auto made = std::make_unique<Node>();
      // Every component but the last has to be a directory; `directory` decides only what the last
      // one is.
      made->isDirectory = !last || directory;
      made->parent = node;
      made->data->mtime = *clock_;
      next = made.get();
      node->names.add(name);
      node->children.emplace(name, std::move(made));
    } else if (next->isDirectory != (!last || directory)) {
      // Nothing has been added when this throws: below a newly made node everything is new, so a
      // clash can only come before the first addition.
      throw std::invalid_argument("file and directory clash: " +
                                  std::string(path));
    }
    node = next;
  }
  return *node;
}

void FakeFileSystem::addFile(std::string_view path, std::string contents) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  Node& file = addPath(path, false);
  file.data->bytes = std::move(contents);
  // Needed for a file that was there before, as addPath() dates only what it makes. Bytes and time
  // go into the existing FileData, so other names linked to it see both.
  file.data->mtime = *clock_;
}

void FakeFileSystem::addLink(std::string_view path, std::string_view existing) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const Node& file = findOrThrow(existing);
  if (file.isDirectory) throw std::invalid_argument("a directory: " + std::string(existing));
  const std::shared_ptr<FileData> shared = file.data;
  // Puts the shared data in place of the node's own. The read-only mark belongs to the node, so it
  // is not shared between the names.
  addPath(path, false).data = shared;
}

void FakeFileSystem::addDirectory(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  addPath(path, true);
}

void FakeFileSystem::setTime(std::string_view path, FileTime time) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  findOrThrow(path).data->mtime = time;
}

void FakeFileSystem::setReadOnly(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  findOrThrow(path).readOnly = true;
}

void FakeFileSystem::setPermissions(std::string_view path, std::uint16_t bits) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  // Only the nine rwx bits are kept: 0100644 becomes 0644.
  findOrThrow(path).data->permissions = bits & 0777;
}

std::uint16_t FakeFileSystem::permissions(std::string_view path) const {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  return findOrThrow(path).data->permissions;
}

void FakeFileSystem::failWritesTo(std::string_view path,
                                  std::size_t afterBytes) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  failingWrites_[keyOf(path)] = afterBytes;
}

void FakeFileSystem::failModificationTime(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  failingTimes_.insert(keyOf(path));
}

void FakeFileSystem::failReadsOf(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  failingReads_.insert(keyOf(path));
}

void FakeFileSystem::removeOnOpen(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  vanishing_.insert(keyOf(path));
}

void FakeFileSystem::refuseOpen(std::string_view path, std::string cause) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  refusedOpens_[keyOf(path)] = std::move(cause);
}

void FakeFileSystem::refuseListing(std::string_view directory, std::string cause) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  refusedListings_[keyOf(directory)] = std::move(cause);
}

void FakeFileSystem::failListingAfter(std::string_view directory, std::size_t names,
                                      std::string cause) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  brokenListings_[keyOf(directory)] = {names, std::move(cause)};
}

std::optional<std::string> FakeFileSystem::contents(
    std::string_view path) const {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const Node* node = find(path);
  if (node == nullptr || node->isDirectory) return std::nullopt;
  return node->data->bytes;
}

std::vector<std::string> FakeFileSystem::names(
    std::string_view directory) const {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  std::vector<std::string> result;
  // The empty path has to be handled here, because locate() gives nullopt for a path without
  // components.
  const Node* node = directory.empty() ? root_.get() : find(directory);
  if (node != nullptr && node->isDirectory) {
    node->names.forEach([&](const std::string& name) { result.push_back(name); });
  }
  return result;
}

bool FakeFileSystem::exists(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  return find(path) != nullptr;
}

bool FakeFileSystem::isDirectory(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const Node* node = find(path);
  return node != nullptr && node->isDirectory;
}

bool FakeFileSystem::makeDirectory(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const std::optional<Location> location = locate(path);
  // A null node also means there is a parent to add to, since "." and ".." always come with a
  // node.
  if (!location || location->node != nullptr) return false;
  auto made = std::make_unique<Node>();
  made->isDirectory = true;
  made->parent = location->parent;
  made->data->mtime = *clock_;
  location->parent->names.add(location->leaf);
  location->parent->children.emplace(location->leaf, std::move(made));
  directoriesMade.emplace_back(path);
  return true;
}

bool FakeFileSystem::rename(std::string_view from, std::string_view to) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  // The step runs before either path is resolved, so the lookups see what it changed. It is taken
  // out of the member before it is called, so a rename() inside it does not run it again.
  if (beforeRename_) std::exchange(beforeRename_, nullptr)();
  const std::optional<Location> source = locate(from);
  const std::optional<Location> target = locate(to);
  // An existing target is refused, and it is looked up without regard to case: renaming a.txt to
  // A.TXT finds a.txt itself as the target and fails.
  if (!source || source->node == nullptr || source->parent == nullptr ||
      !target || target->node != nullptr) {
    return false;
  }
  if (target->mustBeDirectory && !source->node->isDirectory) return false;
  // A directory cannot move into its own subtree.
  for (const Node* up = target->parent; up != nullptr; up = up->parent) {
    if (up == source->node) return false;
  }
  const auto slot = source->parent->children.find(source->leaf);
  // The node is taken out of the map before its slot is erased; erasing first would destroy it
  // with all its children.
  std::unique_ptr<Node> moved = std::move(slot->second);
  source->parent->children.erase(slot);
  source->parent->names.remove(source->leaf);
  source->parent->reached.forget(source->leaf);
  moved->parent = target->parent;
  target->parent->names.add(target->leaf);
  target->parent->children.emplace(target->leaf, std::move(moved));
  return true;
}

void FakeFileSystem::dropFile(std::string_view path) {
  const std::optional<Location> location = locate(path);
  if (!location || location->node == nullptr || location->node->isDirectory) return;
  // This destroys the node, so location->node must not be used after it. The lines below need only
  // the parent and the leaf, which the location holds itself.
  location->parent->children.erase(location->leaf);
  location->parent->names.remove(location->leaf);
  location->parent->reached.forget(location->leaf);
}

bool FakeFileSystem::removeDirectory(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const std::optional<Location> location = locate(path);
  // The parent test keeps "." and ".." from being removed, and with them the root.
  if (!location || location->node == nullptr || location->parent == nullptr ||
      !location->node->isDirectory || !location->node->children.empty()) {
    return false;
  }
  location->parent->children.erase(location->leaf);
  location->parent->names.remove(location->leaf);
  location->parent->reached.forget(location->leaf);
  return true;
}

std::optional<FileTime> FakeFileSystem::modificationTime(
    std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const Node* node = find(path);
  if (node == nullptr || failingTimes_.count(keyOf(path)) != 0) {
    return std::nullopt;
  }
  return node->data->mtime;
}

bool FakeFileSystem::isRootEntry(std::string_view name) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  return root_->names.contains(name);
}

std::optional<platform::EntryStatus> FakeFileSystem::status(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const std::optional<FileTime> time = modificationTime(path);
  if (!time) return std::nullopt;
  // find() cannot give null here: modificationTime() has just found the entry, and the lock is
  // held across both calls.
  return platform::EntryStatus{*time, find(path)->isDirectory};
}

// Names linked by addLink() get one id, and a committed output gets a new one because it brings
// new data. The id is an address, so compare ids only while both files exist: a freed address may
// be used again.
std::optional<platform::FileId> FakeFileSystem::fileId(std::string_view path) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const Node* node = find(path);
  if (node == nullptr) return std::nullopt;
  // What the names of one file share is its data, and nothing else.
  return platform::FileId{1, static_cast<std::uint64_t>(
                                 reinterpret_cast<std::uintptr_t>(node->data.get()))};
}

std::unique_ptr<platform::TextInput> FakeFileSystem::openInput(
    std::string_view path, std::uint16_t openFlags, platform::Refusal* why) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const std::string key = keyOf(path);
  // erase() tells whether the path was armed and disarms it at once, so a file added again later
  // opens normally.
  if (vanishing_.erase(key) != 0) dropFile(path);
  const Node* node = find(path);
  const auto refused = [why](bool missing, std::string cause) {
    if (why != nullptr) *why = {missing, std::move(cause)};
    return nullptr;
  };
  // The order of the checks decides the cause reported: a missing file is told as missing even if
  // refuseOpen() names its path.
  if (node == nullptr) return refused(true, "No such file or directory");
  if (node->isDirectory) return refused(false, "Is a directory");
  if (const auto refusal = refusedOpens_.find(key); refusal != refusedOpens_.end()) {
    return refused(false, refusal->second);
  }
  auto input = std::make_unique<StringInput>(
      node->data->bytes, (openFlags & platform::kBinaryMode) == 0);
  if ((openFlags & platform::kUtf8Text) != 0) input->setUtf8Text();
  if (failingReads_.count(key) != 0) input->failAtEnd();
  input->setPermissions(node->data->permissions);
  return input;
}

std::unique_ptr<platform::OutputFile> FakeFileSystem::createOutput(
    std::string_view path, std::uint16_t openFlags, std::uint16_t permissions) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  const std::optional<Location> location = locate(path);
  if (!location || location->mustBeDirectory) return nullptr;
  if (location->node != nullptr &&
      (location->node->isDirectory || location->node->readOnly)) {
    return nullptr;
  }
  const auto failing = failingWrites_.find(keyOf(path));
  // The limit is fixed when the output is created; a later failWritesTo() does not reach outputs
  // already open. Without one it is the largest size_t, in effect no limit.
  const std::size_t failAfter = failing != failingWrites_.end()
                                    ? failing->second
                                    : static_cast<std::size_t>(-1);
  // The name is looked up again at the commit: the tree may have changed.
  std::string name(path);
  // Worked out now, so a later setUmask() leaves this output alone: 0666 under the mask 022 gives
  // 0644.
  const std::uint16_t mode = permissions & 0777 & ~umask_;
  auto place = [this, name, mode](std::shared_ptr<FileData> data) {
    // The commit comes after createOutput() has returned and let go of its lock, so the callback
    // takes its own.
    const std::lock_guard<std::recursive_mutex> placing(tree_);
    const std::optional<Location> at = locate(name);
    if (!at || at->mustBeDirectory) return false;
    Node* node = at->node;
    if (node == nullptr) {
      auto made = std::make_unique<Node>();
      made->parent = at->parent;
      node = made.get();
      at->parent->names.add(at->leaf);
      at->parent->children.emplace(at->leaf, std::move(made));
    } else if (node->isDirectory) {
      return false;
    }
    data->mtime = *clock_;
    data->permissions = mode;
    // The pointer is replaced, not the bytes, so another name linked to the old data keeps the old
    // contents. An existing node also keeps its place in the search order.
    node->data = std::move(data);
    return true;
  };
  return std::make_unique<FakeOutput>(std::move(place),
                                      (openFlags & (platform::kBinaryMode |
                                                    platform::kUtf8Text)) == 0,
                                      failAfter);
}

// Collects the whole result under the lock, so later changes to the tree do not alter which names
// were matched. A name without wildcards is tried directly first; otherwise, or if that finds
// nothing, the directory is listed.
std::unique_ptr<platform::DirectorySearch> FakeFileSystem::startSearch(
    std::string_view pattern, std::uint16_t attributeMask) {
  const std::lock_guard<std::recursive_mutex> hold(tree_);
  std::vector<platform::FoundEntry> matches;
  const std::optional<dospath::ProgramPath> split =
      dospath::splitProgramPath(pattern);
  if (!split || split->components.empty() || split->trailingSeparator) {
    return std::make_unique<ListedSearch>(std::move(matches));
  }
  const std::string_view namePattern = split->components.back();
  const Node* directory = walk(*split, split->components.size() - 1);
  if (directory == nullptr) {
    return std::make_unique<ListedSearch>(std::move(matches));
  }
  const bool directoriesWanted =
      (attributeMask & platform::kDirectoryAttribute) != 0;
  // Gives nullopt for a directory the mask did not ask for, which keeps it out of the result.
  // Files are reported whatever the mask.
  const auto attributeOf = [&](const Node& entry) -> std::optional<std::uint8_t> {
    if (entry.isDirectory) {
      if (!directoriesWanted) return std::nullopt;
      return platform::kDirectoryAttribute;
    }
    return static_cast<std::uint8_t>(platform::kArchive |
                                     (entry.readOnly ? platform::kReadOnly : 0));
  };
  // The directory's key: the pattern less its last component.
  std::string directoryKey;
  {
    // Rejoined and passed through keyOf(), so it matches the key the listing controls stored:
    // "doc\*.TXT" looks up the key of DOC. A pattern without a directory part gives the empty key,
    // which stands for the top.
    dospath::ProgramPath parent = *split;
    parent.components.pop_back();
    for (const std::string_view component : parent.components) {
      if (!directoryKey.empty()) directoryKey += '\\';
      directoryKey += component;
    }
    directoryKey = keyOf(directoryKey);
  }
  // As the host: a name without wildcards is asked for by its bytes.
  if (!dospath::hasWildcard(namePattern)) {
    const std::string fold = dospath::foldNameCase(namePattern);
    const std::string* fixed = directory->reached.find(fold);
    const std::string wanted = fixed != nullptr ? *fixed : std::string(namePattern);
    if (const Node* entry = directory->child(wanted)) {
      if (dospath::isAddressableName(wanted)) {
        if (const auto attribute = attributeOf(*entry)) {
          matches.push_back({wanted, *attribute});
        }
      }
      if (fixed == nullptr) directory->reached.fix(fold, wanted);
      return std::make_unique<ListedSearch>(std::move(matches));
    }
  }
  std::vector<platform::PassedBy> passedBy;
  if (const auto refusal = refusedListings_.find(directoryKey);
      refusal != refusedListings_.end()) {
    passedBy.push_back(
        {platform::PassedBy::Reason::kUnreadable, {}, refusal->second, {}});
    return std::make_unique<ListedSearch>(std::move(matches), std::move(passedBy));
  }
  std::size_t readable = static_cast<std::size_t>(-1);
  if (const auto broken = brokenListings_.find(directoryKey);
      broken != brokenListings_.end()) {
    readable = broken->second.first;
    passedBy.push_back(
        {platform::PassedBy::Reason::kIncomplete, {}, broken->second.second, {}});
  }
  if (directoriesWanted) {
    // The dots are added outside the listing, so they do not count towards the names a broken
    // listing can still read.
    for (const char* dots : {".", ".."}) {
      if (dospath::matchesDosWildcard(dots, namePattern)) {
        matches.push_back({dots, platform::kDirectoryAttribute});
      }
    }
  }
  std::size_t read = 0;
  directory->names.forEach([&](const std::string& name) {
    // Every stored name counts, matching or not. With a limit of 2 the first two see 0 and 1 and
    // go on; the third sees 2 and is skipped, as are all after it.
    if (read++ >= readable) return;
    if ((dospath::isHiddenName(name) && dospath::hasWildcard(namePattern)) ||
        !dospath::matchesDosWildcard(name, namePattern)) {
      return;
    }
    const auto attribute = attributeOf(*directory->child(name));
    if (!attribute) return;
    if (!dospath::isAddressableName(name)) {
      passedBy.push_back({platform::PassedBy::Reason::kUnaddressable, name, {}, {},
                          (*attribute & platform::kDirectoryAttribute) != 0});
      return;
    }
    // One spelling per folded name, as the host layer yields it.
    if (!directory->names.hasTwins()) {
      matches.push_back({name, *attribute});
      return;
    }
    std::string fold = dospath::foldNameCase(name);
    const std::string* fixed = directory->reached.find(fold);
    // With A.TXT and a.txt stored and nothing fixed, the fold A.TXT finds A.TXT by its bytes, so
    // A.TXT is a match and a.txt is passed by as its twin. If a.txt was fixed earlier, the two
    // change roles.
    const std::string reached = fixed != nullptr && directory->names.contains(*fixed)
                                    ? *fixed
                                    : directory->names.find(fold).value_or(name);
    if (reached != name) {
      passedBy.push_back({platform::PassedBy::Reason::kCaseTwin, name, {}, reached,
                          (*attribute & platform::kDirectoryAttribute) != 0});
      return;
    }
    // Fixing the spelling the search yields makes later lookups of that name reach the same entry.
    if (fixed == nullptr || *fixed != reached) directory->reached.fix(std::move(fold), reached);
    matches.push_back({name, *attribute});
  });
  return std::make_unique<ListedSearch>(std::move(matches), std::move(passedBy));
}

}  // namespace kestrune::testing
