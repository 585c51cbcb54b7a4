#include "targets/target_list.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "dospath/path_helpers.h"
#include "targets/dir_search.h"

namespace kestrune {

namespace {

// Tells the user what a search of the directory `directoryPart` (as the
// entry paths begin, "" for the working directory) passed by. The
// directory's own failure is told once, by whichever search met it first.
// A spelling passed by for case is told by the search that wants its kind:
// files by the search for the target's files, directories by the search for
// the subdirectories, so no name is told twice and no file that the target
// does not name is told at all.
void tellPassedBy(Reporter& report, const platform::PassedBy& passed,
                  const std::string& directoryPart, bool& directoryTold,
                  bool directories) {
  using Reason = platform::PassedBy::Reason;
  switch (passed.reason) {
    case Reason::kUnreadable:
    case Reason::kIncomplete: {
      if (directoryTold) break;
      directoryTold = true;
      std::string shown = directoryPart;
      // DOC\ is shown as DOC, the root as "\", the working directory as ".".
      if (shown.size() > 1 && dospath::findLastByte(shown.c_str(), '\\') ==
                                  static_cast<int>(shown.size()) - 1) {
        shown.pop_back();
      }
      if (shown.empty()) shown = ".";
      if (passed.reason == Reason::kUnreadable) {
        report.directoryUnreadable(shown, passed.cause);
      } else {
        report.listingIncomplete(shown, passed.cause);
      }
      break;
    }
    case Reason::kCaseTwin:
      if (passed.directory != directories) break;
      report.caseTwin(directoryPart + passed.name, directoryPart + passed.reached);
      break;
    case Reason::kNoShiftJis:
      if (passed.directory != directories) break;
      report.noShiftJisName(directoryPart + passed.name);
      break;
    case Reason::kUnaddressable:
      if (passed.directory != directories) break;
      report.unaddressableName(directoryPart + passed.name);
      break;
  }
}

}  // namespace

struct TargetList::Pending {
  // As the entry paths of the list begin; set with the first notice.
  std::string directoryPart;
  struct Notice {
    platform::PassedBy passed;
    bool directories;  // met by the search for subdirectories
  };
  std::vector<Notice> notices;
  std::vector<TargetList*> subdirectories;  // in the order found
};

// One build: the lists still to search, shared by the threads.
struct TargetList::Build {
  Build(platform::FileSystem& fileSystem, bool recursiveSearch, std::int8_t sort,
        bool queued)
      : files(fileSystem), recursive(recursiveSearch), sortDirection(sort), sideBySide(queued) {}

  platform::FileSystem& files;
  bool recursive;
  std::int8_t sortDirection;
  bool sideBySide;  // lists go to the queue, not searched at once
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<TargetList*, std::string>> queue;  // the last first
  std::size_t unfinished = 0;  // queued or being searched
  // The first search that failed (memory ran out), and why: tell()
  // rethrows it at its place. Once set, no further search starts.
  std::atomic<bool> failed{false};
  std::mutex failureLock;
  const TargetList* failedAt = nullptr;
  std::exception_ptr failure;

  void run(TargetList& list, const std::string& pattern) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      list.search(*this, pattern);
    } catch (...) {
      const std::lock_guard<std::mutex> held(failureLock);
      if (failedAt == nullptr) {
        failedAt = &list;
        failure = std::current_exception();
      }
      failed = true;
    }
  }

  // Takes lists from the queue until every list is searched.
  void work() {
    std::unique_lock<std::mutex> held(lock);
    for (;;) {
      changed.wait(held, [this] { return !queue.empty() || unfinished == 0; });
      if (queue.empty()) return;
      std::pair<TargetList*, std::string> next = std::move(queue.back());
      queue.pop_back();
      held.unlock();
      run(*next.first, next.second);
      held.lock();
      if (--unfinished == 0) changed.notify_all();
    }
  }
};

TargetList::TargetList() = default;
TargetList::~TargetList() = default;
TargetList::TargetList(TargetList&&) noexcept = default;
TargetList& TargetList::operator=(TargetList&&) noexcept = default;

TargetList::TargetList(platform::FileSystem& files, Reporter& report,
                       const char* targetPattern, bool recursive,
                       std::int8_t sortDirection, unsigned searchThreads) {
  Build build(files, recursive, sortDirection, recursive && searchThreads > 1);
  const std::string pattern = targetPattern;
  // As search() begins the paths of the entries.
  std::string directory = pattern;
  dospath::upperCasePath(directory.data());
  directory.resize(static_cast<std::size_t>(dospath::measureDirectoryPart(directory)));
  directory_ = std::make_unique<std::string>(std::move(directory));
  if (!build.sideBySide) {
    build.run(*this, pattern);
  } else {
    build.queue.emplace_back(this, pattern);
    build.unfinished = 1;
    std::vector<std::thread> helpers;
    try {
      for (unsigned i = 1; i < searchThreads; ++i) {
        helpers.emplace_back([&build] { build.work(); });
      }
    } catch (const std::system_error&) {
      // Fewer threads: the same list, a little later.
    }
    build.work();
    for (std::thread& helper : helpers) helper.join();
  }
  tell(report, build);
}

bool TargetList::holdsFile() const {
  return std::any_of(begin(), end(), [](const TargetEntry& entry) {
    return entry.nestedList == nullptr || entry.nestedList->holdsFile();
  });
}

std::string_view TargetList::directory() const {
  return directory_ != nullptr ? std::string_view(*directory_) : std::string_view();
}

std::string_view TargetList::subdirectoryPart(const TargetEntry& entry) const {
  const std::string_view part = name(entry);
  return part.substr(0, static_cast<std::size_t>(dospath::measureDirectoryPart(part)));
}

void TargetList::tell(Reporter& report, const Build& build) {
  // Side by side, a search that failed stops the others; the lists they
  // never searched come before it in the order as often as after.
  if (!searched_ && build.failure) std::rethrow_exception(build.failure);
  const std::unique_ptr<Pending> pending = std::move(pending_);
  if (pending != nullptr) {
    bool directoryTold = false;
    for (const Pending::Notice& notice : pending->notices) {
      tellPassedBy(report, notice.passed, pending->directoryPart, directoryTold,
                   notice.directories);
    }
  }
  // Told up to the search that failed, as one search after the other would
  // have told before it stopped there.
  if (build.failedAt == this) std::rethrow_exception(build.failure);
  if (pending == nullptr) return;
  for (TargetList* subdirectory : pending->subdirectories) subdirectory->tell(report, build);
}

void TargetList::search(Build& build, const std::string& targetPattern) {
  searched_ = true;
  std::string workPath = targetPattern;
  dospath::upperCasePath(workPath.data());
  const int dirLength = dospath::measureDirectoryPart(workPath);
  const std::string namePattern = workPath.substr(dirLength);
  const auto keep = [&](const DirSearch& search, bool directories) {
    if (search.passedBy().empty()) return;
    if (pending_ == nullptr) pending_ = std::make_unique<Pending>();
    pending_->directoryPart = workPath.substr(0, dirLength);
    for (const platform::PassedBy& passed : search.passedBy()) {
      // A spelling is told by the search that wants its kind (tellPassedBy).
      const bool spelling = passed.reason == platform::PassedBy::Reason::kCaseTwin ||
                            passed.reason == platform::PassedBy::Reason::kNoShiftJis ||
                            passed.reason == platform::PassedBy::Reason::kUnaddressable;
      if (spelling && passed.directory != directories) continue;
      pending_->notices.push_back({passed, directories});
    }
  };

  // A recursion searches the directory for its subdirectories too, which
  // the file system may answer from the same reading. The list takes only
  // names and whether they are plain directories.
  std::unique_ptr<platform::DirectorySearch> subdirectorySearch;
  std::unique_ptr<platform::DirectorySearch> fileSearch;
  if (build.recursive) {
    workPath.resize(dirLength);
    workPath += "*.*";
    std::tie(fileSearch, subdirectorySearch) = build.files.startSearchPair(
        targetPattern, platform::kKindOnly, workPath,
        platform::kDirectoryAttribute | platform::kKindOnly);
  } else {
    fileSearch = build.files.startSearch(targetPattern, platform::kKindOnly);
  }
  // Built here, then kept in blocks of exactly their size: a tree of many
  // small directories holds many lists.
  std::vector<TargetEntry> entries;
  std::string names;
  const auto add = [&](std::string_view name, std::unique_ptr<TargetList> nested) {
    TargetEntry entry;
    entry.nestedList = std::move(nested);
    entry.nameAt = static_cast<std::uint32_t>(names.size());
    entry.nameLength = static_cast<std::uint32_t>(name.size());
    names += name;
    entries.push_back(std::move(entry));
  };
  DirSearch found(std::move(fileSearch));
  keep(found, false);
  for (; !found.isDone(); found.advance()) add(found.name(), nullptr);
  std::vector<std::pair<TargetList*, std::string>> subdirectories;
  if (build.recursive) {
    DirSearch dirs(std::move(subdirectorySearch));
    keep(dirs, true);
    for (; !dirs.isDone(); dirs.advance()) {
      // Equality, not a bit test: a directory with any further attribute
      // (a link, one that cannot be entered, a hidden one) is passed by.
      if (dirs.attribute() != platform::kDirectoryAttribute) continue;
      if (dirs.name() == "." || dirs.name() == "..") continue;
      workPath.resize(dirLength);
      workPath += dirs.name();
      workPath += '\\';
      // A name that ends in a lead byte takes the "\" after it for its
      // trail, so the nested pattern would name this same directory again
      // and the recursion would never end. No path can reach inside it.
      if (dospath::findLastByte(workPath.c_str(), '\\') !=
          static_cast<int>(workPath.size()) - 1) {
        continue;
      }
      workPath += namePattern;
      std::unique_ptr<TargetList> nested(new TargetList());
      subdirectories.emplace_back(nested.get(), workPath);
      add(std::string_view(workPath).substr(dirLength), std::move(nested));
    }
  }
  if (build.sortDirection != 0) {
    // The paths differ only past the directory part. Compared as unsigned
    // char: plain byte order, Shift-JIS last.
    const std::int8_t direction = build.sortDirection;
    const char* const all = names.data();
    std::stable_sort(entries.begin(), entries.end(),
                     [direction, all](const TargetEntry& a, const TargetEntry& b) {
                       const std::string_view first(all + a.nameAt, a.nameLength);
                       const std::string_view second(all + b.nameAt, b.nameLength);
                       const int order = first.compare(second);
                       return direction > 0 ? order < 0 : order > 0;
                     });
  }
  count_ = static_cast<std::uint32_t>(entries.size());
  if (count_ > 0) {
    entries_ = std::make_unique<TargetEntry[]>(entries.size());
    std::move(entries.begin(), entries.end(), entries_.get());
    names_ = std::make_unique<char[]>(names.size());
    std::memcpy(names_.get(), names.data(), names.size());
  }
  if (subdirectories.empty()) return;
  if (pending_ == nullptr) pending_ = std::make_unique<Pending>();
  pending_->subdirectories.reserve(subdirectories.size());
  for (const auto& subdirectory : subdirectories) {
    pending_->subdirectories.push_back(subdirectory.first);
  }
  if (!build.sideBySide) {
    // One search after the other, in the order found, as the host would be
    // asked by a plain recursion.
    for (const auto& subdirectory : subdirectories) {
      build.run(*subdirectory.first, subdirectory.second);
    }
    return;
  }
  // The first subdirectory is searched here, next: a chain of single
  // subdirectories goes down without the queue. The others wait for any
  // thread, the last queued taken first.
  if (subdirectories.size() > 1) {
    const std::lock_guard<std::mutex> held(build.lock);
    for (auto it = subdirectories.rbegin(); it + 1 != subdirectories.rend(); ++it) {
      build.queue.push_back(std::move(*it));
    }
    build.unfinished += subdirectories.size() - 1;
    build.changed.notify_all();
  }
  build.run(*subdirectories.front().first, subdirectories.front().second);
}

TargetFiles::TargetFiles(const TargetList& list) : path_(list.directory()) {
  stack_.push_back({&list, list.begin(), path_.size()});
}

const std::string* TargetFiles::next() {
  while (!stack_.empty()) {
    Level& level = stack_.back();
    if (level.at == level.list->end()) {
      stack_.pop_back();
      continue;
    }
    const TargetEntry& entry = *level.at++;
    path_.resize(level.directoryLength);
    if (entry.nestedList != nullptr) {
      // The nested list's search takes its pattern in upper case, and so
      // its paths begin.
      path_ += level.list->subdirectoryPart(entry);
      dospath::upperCasePath(path_.data() + level.directoryLength);
      stack_.push_back({entry.nestedList.get(), entry.nestedList->begin(), path_.size()});
      continue;
    }
    path_ += level.list->name(entry);
    return &path_;
  }
  return nullptr;
}

}  // namespace kestrune
