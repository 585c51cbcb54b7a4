#include "targets/target_list.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/fatal.h"
#include "app/messages.h"
#include "output/path_helpers.h"
#include "targets/dir_search.h"

namespace kestrune {
namespace {

int comparePaths(const TargetEntry& a, const TargetEntry& b) {
  // strcmp compares as unsigned char: plain byte order, Shift-JIS last.
  return std::strcmp(a.path(), b.path());
}

}  // namespace

TargetEntry::TargetEntry(const char* path) {
  const std::size_t size = std::strlen(path) + 1;
  path_ = new char[size];
  std::memcpy(path_, path, size);
}

TargetEntry::~TargetEntry() { delete[] path_; }

DirectoryTarget::DirectoryTarget(const char* nestedPattern,
                                 std::int8_t sortDirection)
    : TargetEntry(nestedPattern),
      nestedList(nestedPattern, true, sortDirection) {}

TargetList::TargetList(const char* targetPattern, bool recursive,
                       std::int8_t sortDirection)
    : sortDirection_(sortDirection) {
  try {
    std::string workPath = targetPattern;
    const int dirLength = directoryPartLength(workPath.data());
    const std::string namePattern = workPath.substr(dirLength);

    // Everything found is gathered first and linked in afterwards: a stable
    // sort followed by appends gives exactly the order of inserting one at a
    // time, without walking the ring for every name of a large directory.
    std::vector<std::unique_ptr<TargetEntry>> found;
    for (DirSearch files(targetPattern, 0); !files.isDone(); files.advance()) {
      workPath.resize(dirLength);
      workPath += files.name();
      found.push_back(std::make_unique<TargetEntry>(workPath.c_str()));
    }
    if (recursive) {
      workPath.resize(dirLength);
      workPath += "*.*";
      for (DirSearch dirs(workPath.c_str(), platform::kDirectoryAttribute);
           !dirs.isDone(); dirs.advance()) {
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
        if (findLastByte(workPath.c_str(), '\\') != static_cast<int>(workPath.size()) - 1) continue;
        workPath += namePattern;
        found.push_back(
            std::make_unique<DirectoryTarget>(workPath.c_str(), sortDirection));
      }
    }
    if (sortDirection != 0) {
      std::stable_sort(found.begin(), found.end(),
                       [sortDirection](const auto& a, const auto& b) {
                         return comparePaths(*a, *b) * sortDirection < 0;
                       });
    }
    for (auto& entry : found) insert(entry.release());
  } catch (const std::bad_alloc&) {
    reportFatal(1, text::kNotEnoughMemory);
  }
}

TargetList::~TargetList() {
  if (tail_ == nullptr) return;
  TargetEntry* entry = tail_->next;
  while (entry != tail_) {
    TargetEntry* following = entry->next;
    entry->destroy();
    entry = following;
  }
  tail_->destroy();
  tail_ = nullptr;
}

TargetEntry* TargetList::head() const {
  return tail_ == nullptr ? nullptr : tail_->next;
}

void TargetList::insert(TargetEntry* entry) {
  if (tail_ == nullptr) {
    entry->next = entry;
    tail_ = entry;
    return;
  }
  // The ring is always in order, so nothing sorts after an entry that does
  // not sort before the tail: append without a walk.
  if (sortDirection_ == 0 || comparePaths(*tail_, *entry) * sortDirection_ <= 0) {
    entry->next = tail_->next;
    tail_->next = entry;
    tail_ = entry;
    return;
  }
  TargetEntry* prev = tail_;
  for (;;) {
    TargetEntry* cur = prev->next;
    if (comparePaths(*cur, *entry) * sortDirection_ > 0) {
      entry->next = cur;
      prev->next = entry;
      return;
    }
    prev = cur;
    // Not reached for the tail itself: the fast path above took that case.
  }
}

}  // namespace kestrune
