#include "platform/posix/tree_search.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "dospath/wildcard.h"

namespace kestrune::platform::posix {
namespace {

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

// Leaves in `matches` only the spelling of each folded name that paths
// reach in `directory` (whose names are `names`), fixing it there, and
// passes the others by as kCaseTwin. The tree's lock is held.
void keepOneSpelling(Directory& directory, const NameIndex& names,
                     std::vector<FoundEntry>& matches, std::vector<PassedBy>& passedBy) {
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

}  // namespace

// One search of a reading: its name pattern, and what it has found.
struct TreeSearches::Want {
  std::string_view namePattern;
  bool directoriesWanted = false;
  bool kindOnly = false;  // kKindOnly
  std::vector<FoundEntry> matches;
  std::vector<PassedBy> passedBy;
  int denied = 0;  // a stat refused by the directory's permissions

  void set(std::string_view pattern, std::uint16_t attributeMask) {
    namePattern = pattern;
    directoriesWanted = (attributeMask & kDirectoryAttribute) != 0;
    kindOnly = (attributeMask & kKindOnly) != 0;
  }
  void unreadable(int error) {
    passedBy.push_back({PassedBy::Reason::kUnreadable, {}, causeOf(error), {}});
  }
  std::unique_ptr<DirectorySearch> snapshot() {
    return std::make_unique<SnapshotSearch>(std::move(matches), std::move(passedBy));
  }
};

const User& TreeSearches::user() {
  std::call_once(userTaken_, [this] { user_ = std::make_unique<const User>(); });
  return *user_;
}

std::unique_ptr<DirectorySearch> TreeSearches::searchByName(const KeptHold&,
                                                            Directory& directory,
                                                            Want& want) {
  const std::string_view namePattern = want.namePattern;
  // The spelling this directory's paths reach already, if any.
  const std::string* fixed = directory.reached.find(dospath::foldNameCase(namePattern));
  const std::string wanted = fixed != nullptr ? *fixed : std::string(namePattern);
  std::string host = directory.childPath(wanted);
  struct stat st;
  bool seen = fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!seen && errno == ENOENT && tree_.hostNames().utf8() &&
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

void TreeSearches::searchListing(KeptHold& hold, Directory& directory, Want* wants,
                                 std::size_t count) {
  const User& user = this->user();
  const HostNames& hostNames = tree_.hostNames();
  const std::string osPath = directory.osPath();
  hold.unlock();
  const int fd = openDirectory(osPath.c_str());
  if (fd < 0) {
    // A directory that is not there is no error: the search finds nothing.
    const int error = errno;
    if (!meansMissing(error)) {
      for (std::size_t w = 0; w < count; ++w) wants[w].unreadable(error);
    }
    hold.lock();  // a scratch root leaves the order of use as it goes
    return;
  }
  tree_.countRead();
  NameIndex names;
  SpellingMap spellings;
  // A failed read ends the search where it failed: what was read is yielded
  // and the failure told, but it is no listing to keep.
  bool enterable = false;
  const bool complete = readEveryEntry(fd, [&](const char* hostName, unsigned char type) {
    EntryLook look(fd, hostName, type);
    std::optional<std::string> name = tree_.programName(hostName, spellings);
    if (!name) {
      // A UTF-8 name with a character that Shift-JIS lacks cannot be named
      // inside: told, if the search would have yielded it. The pattern
      // meets each such character as its <U+XXXX>.
      const std::string shown = hostNames.shown(hostName);
      const std::string matched = escapeHostCharacters(shown);
      if (!dospath::isSearchableName(matched)) return;
      for (std::size_t w = 0; w < count; ++w) {
        Want& want = wants[w];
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
      Want& want = wants[w];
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
  hold.lock();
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
    tree_.touch(hold, directory);
  } else {
    for (std::size_t w = 0; w < count; ++w) {
      wants[w].passedBy.push_back(
          {PassedBy::Reason::kIncomplete, {}, causeOf(readError), {}});
    }
  }
}

std::unique_ptr<DirectorySearch> TreeSearches::start(std::string_view pattern,
                                                     std::uint16_t attributeMask) {
  const std::optional<dospath::ProgramPath> split = dospath::splitProgramPath(pattern);
  // A pattern that ends in a separator has no name to match.
  if (!split || split->components.empty() || split->trailingSeparator) {
    return std::make_unique<SnapshotSearch>(std::vector<FoundEntry>{});
  }
  Want want;
  want.set(split->components.back(), attributeMask);
  // Nothing destroys a node while searches run.
  user();
  KeptHold hold(tree_.lock());
  tree_.trimListings(hold);
  std::unique_ptr<Directory> scratch;
  Directory* const directory = tree_.walk(hold, *split, split->components.size() - 1, scratch);
  if (!dospath::hasWildcard(want.namePattern)) {
    if (std::unique_ptr<DirectorySearch> found = searchByName(hold, *directory, want)) {
      return found;
    }
  }
  searchListing(hold, *directory, &want, 1);
  // A scratch root goes with the lock held, as it came.
  if (scratch == nullptr) hold.unlock();
  return want.snapshot();
}

std::optional<TreeSearches::SearchPair> TreeSearches::startPair(
    std::string_view firstPattern, std::uint16_t firstMask, std::string_view secondPattern,
    std::uint16_t secondMask) {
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
    return std::nullopt;
  }
  Want wants[2];
  wants[0].set(first->components.back(), firstMask);
  wants[1].set(second->components.back(), secondMask);
  user();
  KeptHold hold(tree_.lock());
  tree_.trimListings(hold);
  std::unique_ptr<Directory> firstScratch;
  std::unique_ptr<Directory> secondScratch;
  Directory* secondDirectory = nullptr;
  // A recursion's two patterns name one directory with the same bytes
  // (DOC\*.TXT and DOC\*.*): the second walk would repeat the first.
  const bool sameWalk = std::equal(first->components.begin(), first->components.end() - 1,
                                   second->components.begin(), second->components.end() - 1);
  Directory* const firstDirectory =
      tree_.walk(hold, *first, first->components.size() - 1, firstScratch);
  if (sameWalk && firstScratch == nullptr) {
    secondDirectory = firstDirectory;
  } else {
    secondDirectory = tree_.walk(hold, *second, second->components.size() - 1, secondScratch);
  }
  if (firstDirectory == secondDirectory) {
    searchListing(hold, *firstDirectory, wants, 2);
  } else {
    // Two directories: the second is walked again once the first is
    // listed, as its own search would walk it.
    searchListing(hold, *firstDirectory, &wants[0], 1);
    tree_.trimListings(hold);
    secondDirectory = tree_.walk(hold, *second, second->components.size() - 1, secondScratch);
    searchListing(hold, *secondDirectory, &wants[1], 1);
  }
  // A scratch root goes with the lock held, as it came.
  if (firstScratch == nullptr && secondScratch == nullptr) hold.unlock();
  return SearchPair{wants[0].snapshot(), wants[1].snapshot()};
}

}  // namespace kestrune::platform::posix
