// The names of one directory, in the order they were added, found by their
// exact bytes or without regard to case. The host layer keeps one per
// directory it has read; the in-memory fake keeps one per directory it holds.
#ifndef KESTRUNE_PLATFORM_NAME_INDEX_H_
#define KESTRUNE_PLATFORM_NAME_INDEX_H_

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Adding and removing cost O(log n) (amortised: removed names leave a gap
// in the order that is closed when gaps make up half of it), so a directory
// that grows to many thousands of names one by one stays cheap.
class NameIndex {
 public:
  // Adds `name` at the end of the order; false, changing nothing, when it is
  // already there.
  bool add(std::string name);
  // False when `name` is not there.
  bool remove(std::string_view name);
  bool contains(std::string_view name) const;

  // How a path component names an entry here: the entry with exactly those
  // bytes, else the first in byte order whose folded form (foldNameCase) is
  // equal, else none. The first in byte order is the upper-case spelling
  // where there is one: folding only lowers byte values.
  std::optional<std::string> find(std::string_view component) const;

  std::size_t size() const { return count_; }
  // True when two of the names differ only in case. Without such names
  // every spelling reaches the one entry there is, and nothing need be
  // fixed (ReachedNames) or passed by.
  bool hasTwins() const { return twinGroups_ > 0; }

  // Calls `visit(name)` for every name, in the order of adding.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (const std::optional<std::string>& name : order_) {
      if (name) visit(*name);
    }
  }

 private:
  void compact();

  std::vector<std::optional<std::string>> order_;  // empty: removed
  // Folded form -> the names with that form (sorted by bytes) -> position.
  std::map<std::string, std::map<std::string, std::size_t, std::less<>>,
           std::less<>>
      byFold_;
  std::size_t count_ = 0;
  std::size_t twinGroups_ = 0;  // folded forms held by more than one name
};

// Which entry the program's paths reach, per folded name, in one directory.
// The DOS view holds one name per folded spelling, and every path the
// program derives is upper-cased: unless the first spelling that reached an
// entry keeps reaching it, DOC\A.KE derived from doc\a.txt would resolve
// to Doc or DOC, another directory, and the up-to-date test would read the
// time of another file. So once a component has reached an entry, every
// spelling of its folded name reaches the same one, exact bytes included,
// for as long as the entry is there.
class ReachedNames {
 public:
  // The entry that `fold` (foldNameCase of a component) was fixed to.
  const std::string* find(std::string_view fold) const;
  void fix(std::string fold, std::string name);
  // The entry `name` is gone: its folded name is free again.
  void forget(std::string_view name);
  bool empty() const { return byFold_.empty(); }

 private:
  std::map<std::string, std::string, std::less<>> byFold_;
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_NAME_INDEX_H_
