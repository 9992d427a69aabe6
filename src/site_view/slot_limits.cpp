#include "site_view/slot_limits.h"

bool SlotLimits::take(const std::string& key, bool speaks_for_many) {
  const std::lock_guard lock(mutex_);
  std::size_t& mine = by_key_[key];
  if ((mine >= per_key_ && !speaks_for_many) || held_ >= in_all_) {
    if (mine == 0) by_key_.erase(key);
    return false;
  }
  ++mine;
  ++held_;
  return true;
}

void SlotLimits::give_back(const std::string& key) {
  const std::lock_guard lock(mutex_);
  const auto found = by_key_.find(key);
  if (found == by_key_.end()) return;
  --held_;
  if (--found->second == 0) by_key_.erase(found);
}

std::size_t SlotLimits::held() const {
  const std::lock_guard lock(mutex_);
  return held_;
}

std::size_t SlotLimits::held_by(const std::string& key) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_key_.find(key);
  return found == by_key_.end() ? 0 : found->second;
}
