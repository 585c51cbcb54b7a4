/*
 * Keeps the names of a directory so that a name is found by its exact bytes or by its case-folded
 * form, and records which spelling a fold has been given. Names lie NUL-terminated in one string,
 * order_ holds their offsets, and a hash table over the folds is added once there are too many to
 * scan. Adding, removing and looking up all go through probe(), whose result holds until the next
 * change. Removal leaves markers behind, which a rebuild later clears.
 */
#include "platform/name_index.h"

#include <utility>

#include "dospath/name_hash.h"
#include "dospath/program_path.h"

namespace kestrune::platform {

namespace {

std::uint32_t hashOf(std::string_view fold) {
  return dospath::hashBytes<std::uint32_t>(fold);
}

// Whether foldNameCase(held) is `fold`, without making it: compare() meets
// one candidate name per probe, and most are the name itself.
bool foldsTo(std::string_view held, std::string_view fold) {
  // Lengths are compared first, since the lambda indexes `fold` by positions in `held`.
  return held.size() == fold.size() &&
         dospath::forEachFoldedByte(
             held, [&](std::size_t i, char byte, bool) { return byte == fold[i]; });
}

}  // namespace

// The view ends at the first NUL, so a name must not contain one, and it is valid only until
// bytes_ changes.
std::string_view NameIndex::nameAt(std::uint32_t offset) const {
  return std::string_view(bytes_.data() + offset);
}

// The exact name is noted apart and not counted in sameFold, which therefore counts the other
// spellings only. Among those, firstFold keeps the lowest in byte order, whatever order they were
// added in.
void NameIndex::compare(std::size_t position, std::string_view name,
                        const std::string& fold, Probe& found) const {
  const std::string_view held = nameAt(order_[position]);
  // The name itself folds to `fold`, so its own bytes need no folding.
  if (held == name) {
    found.exactPosition = position;
    return;
  }
  if (!foldsTo(held, fold)) return;
  ++found.sameFold;
  if (found.firstFold == kNone || held < nameAt(order_[found.firstFold])) {
    found.firstFold = position;
  }
}

NameIndex::Probe NameIndex::probe(std::string_view name, const std::string& fold,
                                  std::uint32_t hash) const {
  Probe found;
  if (table_.empty()) {
    for (std::size_t position = 0; position < order_.size(); ++position) {
      if (order_[position] != kRemoved) compare(position, name, fold, found);
    }
    // Without a table, `exact` is a position in order_; with one, it is a slot index. Callers test
    // it against kNone in both cases.
    found.exact = found.exactPosition;
    return found;
  }
  const std::size_t mask = table_.size() - 1;
  // Spellings of one fold share a hash and so a chain, which is walked to its end even after an
  // exact match, or sameFold would be short. It ends only at an empty slot, so the table must
  // never fill up.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = table_[i];
    if (slot.position == 0) {
      if (found.freeSlot == kNone) found.freeSlot = i;
      return found;
    }
    // A removed slot may be reused but does not end the chain: names inserted past it would
    // otherwise be lost.
    if (slot.position == kRemoved) {
      if (found.freeSlot == kNone) found.freeSlot = i;
      continue;
    }
    if (slot.hash != hash) continue;
    const std::size_t before = found.exactPosition;
    compare(slot.position - 1, name, fold, found);
    if (found.exactPosition != before) found.exact = i;
  }
}

void NameIndex::insertSlot(std::uint32_t position, std::uint32_t hash) {
  const std::size_t mask = table_.size() - 1;
  std::size_t i = hash & mask;
  while (table_[i].position != 0) i = (i + 1) & mask;
  // Stored as position + 1 because 0 marks an empty slot.
  table_[i] = {position + 1, hash};
  ++usedSlots_;
}

// Drops removed names and renumbers the rest in their old order, so earlier positions, offsets and
// slots no longer hold. `expected` sizes the table, or leaves it out when scanning is enough.
void NameIndex::rebuild(std::size_t expected) {
  std::string bytes;
  std::vector<std::uint32_t> order;
  order.reserve(expected);
  for (const std::uint32_t offset : order_) {
    if (offset == kRemoved) continue;
    order.push_back(static_cast<std::uint32_t>(bytes.size()));
    bytes += nameAt(offset);
    bytes += '\0';
  }
  bytes_ = std::move(bytes);
  order_ = std::move(order);
  usedSlots_ = 0;
  if (expected <= kScanned) {
    table_ = {};
    return;
  }
  // A power of two, as probing masks with size - 1, and at least twice `expected`: 20 names give
  // 64 slots, since 32 is less than 40.
  std::size_t size = 8;
  while (size < expected * 2) size *= 2;
  table_.assign(size, Slot{});
  for (std::size_t position = 0; position < order_.size(); ++position) {
    insertSlot(static_cast<std::uint32_t>(position),
               hashOf(dospath::foldNameCase(nameAt(order_[position]))));
  }
}

bool NameIndex::add(std::string name) {
  // Must precede the probe, whose free slot a rebuild would make stale. Removed slots count as
  // used, so at least half stay empty: with 64 slots, 31 used still admit a name, while 32 give 33
  // * 2 = 66 and a rebuild.
  if (table_.empty() ? count_ >= kScanned : (usedSlots_ + 1) * 2 > table_.size()) {
    rebuild((count_ + 1) * 2);
  }
  const std::string fold = dospath::foldNameCase(name);
  const std::uint32_t hash = hashOf(fold);
  const Probe found = probe(name, fold, hash);
  if (found.exact != kNone) return false;
  if (!table_.empty()) {
    Slot& slot = table_[found.freeSlot];
    // A reused removed slot is already counted in usedSlots_.
    if (slot.position == 0) ++usedSlots_;
    slot = {static_cast<std::uint32_t>(order_.size() + 1), hash};
  }
  order_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  bytes_ += name;
  bytes_ += '\0';
  ++count_;
  // Counts folds with more than one spelling: the second spelling raises it, a third finds
  // sameFold at 2 and does not.
  if (found.sameFold == 1) ++twinGroups_;
  return true;
}

std::size_t NameIndex::footprint() const {
  // Each block the allocator hands out takes a word or two beside it.
  constexpr std::size_t kPerBlock = 16;
  std::size_t bytes = sizeof(*this) + kPerBlock;
  // A shorter capacity means the characters lie inside the string object, which sizeof(*this)
  // already covers.
  if (bytes_.capacity() >= sizeof(std::string)) bytes += bytes_.capacity() + 1 + kPerBlock;
  if (order_.capacity() > 0) bytes += order_.capacity() * sizeof(order_[0]) + kPerBlock;
  if (table_.capacity() > 0) bytes += table_.capacity() * sizeof(Slot) + kPerBlock;
  return bytes;
}

bool NameIndex::remove(std::string_view name) {
  const std::string fold = dospath::foldNameCase(name);
  const Probe found = probe(name, fold, hashOf(fold));
  if (found.exact == kNone) return false;
  // The entry is marked, not erased, since slots refer to later names by position.
  order_[found.exactPosition] = kRemoved;
  if (!table_.empty()) table_[found.exact].position = kRemoved;
  --count_;
  if (found.sameFold == 1) --twinGroups_;
  // Compacts once fewer than half the entries are live: of 40, when 19 remain.
  if (order_.size() > 32 && count_ < order_.size() / 2) rebuild(count_);
  return true;
}

bool NameIndex::contains(std::string_view name) const {
  const std::string fold = dospath::foldNameCase(name);
  return probe(name, fold, hashOf(fold)).exact != kNone;
}

// The exact spelling wins; otherwise the first in byte order. With "a.TXT" and "A.txt" held,
// "A.TXT" finds "A.txt".
std::optional<std::string> NameIndex::find(std::string_view component) const {
  const std::string fold = dospath::foldNameCase(component);
  const Probe found = probe(component, fold, hashOf(fold));
  if (found.exact != kNone) return std::string(component);
  if (found.firstFold == kNone) return std::nullopt;
  return std::string(nameAt(order_[found.firstFold]));
}

const std::string* ReachedNames::find(std::string_view fold) const {
  if (byFold_ == nullptr) return nullptr;
  const auto it = byFold_->find(fold);
  return it == byFold_->end() ? nullptr : &it->second;
}

// A later call for the same fold replaces the spelling; the map is made only when first needed.
void ReachedNames::fix(std::string fold, std::string name) {
  if (byFold_ == nullptr) {
    byFold_ = std::make_unique<std::map<std::string, std::string, std::less<>>>();
  }
  byFold_->insert_or_assign(std::move(fold), std::move(name));
}

void ReachedNames::forget(std::string_view name) {
  if (byFold_ == nullptr) return;
  const auto it = byFold_->find(dospath::foldNameCase(name));
  // Another spelling's removal must not release the fold, so the entry goes only if it holds
  // exactly this name.
  if (it != byFold_->end() && it->second == name) byFold_->erase(it);
}

}  // namespace kestrune::platform
