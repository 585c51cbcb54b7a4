// The names of one directory, in the order they were added, found by their
// exact bytes or without regard to case. The host layer keeps one per
// directory it has read; the in-memory fake keeps one per directory it holds.
#ifndef KESTRUNE_PLATFORM_NAME_INDEX_H_
#define KESTRUNE_PLATFORM_NAME_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::platform {

// Adding, removing and finding cost O(1) on average (removed names leave a
// gap in the order that is closed when gaps make up half of it), so a
// directory that grows to many thousands of names one by one stays cheap.
// A name costs its bytes and about 24 more: the names lie end to end in one
// buffer, found through a hash table of their folded forms (a few names by
// a scan, without one), so that a host layer may keep the listings of tens
// of thousands of directories at once.
class NameIndex {
 public:
  // Adds `name` at the end of the order; false, changing nothing, when it is
  // already there. Names hold no NUL byte.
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
  // The bytes it holds, itself included, about as the allocator counts
  // them: what keeping it costs.
  std::size_t footprint() const;
  // True when two of the names differ only in case. Without such names
  // every spelling reaches the one entry there is, and nothing need be
  // fixed (ReachedNames) or passed by.
  bool hasTwins() const { return twinGroups_ > 0; }

  // Calls `visit(name)` for every name, in the order of adding.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    for (const std::uint32_t offset : order_) {
      if (offset != kRemoved) visit(std::string(nameAt(offset)));
    }
  }

 private:
  static constexpr std::uint32_t kRemoved = 0xFFFFFFFF;
  // A place of the table: the name's position in order_ plus one (0: never
  // used; kRemoved: used, then freed), and the hash of its folded form.
  struct Slot {
    std::uint32_t position = 0;
    std::uint32_t hash = 0;
  };
  // What a probe for a name met: the slot of the name itself, how many
  // other names of its folded form, and the first of them in byte order.
  struct Probe {
    std::size_t exact = kNone;          // its slot, or its position without a table
    std::size_t exactPosition = kNone;  // in order_
    std::size_t sameFold = 0;
    std::size_t firstFold = kNone;  // position in order_
    std::size_t freeSlot = kNone;   // where the name would go
  };
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  // Up to this many names are found by a scan of them all.
  static constexpr std::size_t kScanned = 8;

  std::string_view nameAt(std::uint32_t offset) const;
  Probe probe(std::string_view name, const std::string& fold, std::uint32_t hash) const;
  void insertSlot(std::uint32_t position, std::uint32_t hash);
  // Counts `position` into `found` when its name folds to `fold`.
  void compare(std::size_t position, std::string_view name, const std::string& fold,
               Probe& found) const;
  // Lays the live names out afresh: no gaps in the order or the buffer, a
  // table without freed places, of a size fit for `expected` names.
  void rebuild(std::size_t expected);

  std::string bytes_;                 // every name added, each ended by NUL
  std::vector<std::uint32_t> order_;  // offsets into bytes_; kRemoved: removed
  std::vector<Slot> table_;  // a power of two in size; empty for few names
  std::size_t count_ = 0;
  std::size_t usedSlots_ = 0;   // live and freed places of the table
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
  bool empty() const { return byFold_ == nullptr || byFold_->empty(); }

 private:
  // Made with the first fix: most directories never need one.
  std::unique_ptr<std::map<std::string, std::string, std::less<>>> byFold_;
};

}  // namespace kestrune::platform

#endif  // KESTRUNE_PLATFORM_NAME_INDEX_H_
