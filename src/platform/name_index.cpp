#include "platform/name_index.h"

#include <utility>

#include "dospath/program_path.h"

namespace kestrune::platform {

bool NameIndex::add(std::string name) {
  auto& sameFold = byFold_[dospath::foldNameCase(name)];
  if (sameFold.find(name) != sameFold.end()) return false;
  sameFold.emplace(name, order_.size());
  if (sameFold.size() == 2) ++twinGroups_;
  order_.emplace_back(std::move(name));
  ++count_;
  return true;
}

bool NameIndex::remove(std::string_view name) {
  const auto group = byFold_.find(dospath::foldNameCase(name));
  if (group == byFold_.end()) return false;
  const auto entry = group->second.find(name);
  if (entry == group->second.end()) return false;
  order_[entry->second].reset();
  group->second.erase(entry);
  if (group->second.size() == 1) --twinGroups_;
  if (group->second.empty()) byFold_.erase(group);
  --count_;
  if (order_.size() > 32 && count_ < order_.size() / 2) compact();
  return true;
}

bool NameIndex::contains(std::string_view name) const {
  const auto group = byFold_.find(dospath::foldNameCase(name));
  return group != byFold_.end() &&
         group->second.find(name) != group->second.end();
}

std::optional<std::string> NameIndex::find(std::string_view component) const {
  const auto group = byFold_.find(dospath::foldNameCase(component));
  if (group == byFold_.end()) return std::nullopt;
  const auto exact = group->second.find(component);
  if (exact != group->second.end()) return exact->first;
  return group->second.begin()->first;
}

void NameIndex::compact() {
  std::vector<std::optional<std::string>> kept;
  kept.reserve(count_);
  for (std::optional<std::string>& name : order_) {
    if (!name) continue;
    byFold_.find(dospath::foldNameCase(*name))->second.find(*name)->second = kept.size();
    kept.push_back(std::move(name));
  }
  order_ = std::move(kept);
}

const std::string* ReachedNames::find(std::string_view fold) const {
  const auto it = byFold_.find(fold);
  return it == byFold_.end() ? nullptr : &it->second;
}

void ReachedNames::fix(std::string fold, std::string name) {
  byFold_.insert_or_assign(std::move(fold), std::move(name));
}

void ReachedNames::forget(std::string_view name) {
  const auto it = byFold_.find(dospath::foldNameCase(name));
  if (it != byFold_.end() && it->second == name) byFold_.erase(it);
}

}  // namespace kestrune::platform
