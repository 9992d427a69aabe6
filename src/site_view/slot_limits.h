#pragma once
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// Slots held per key (a client address, a session, a role) under a cap for each key and a
// cap in all, so that one holder cannot take what the others need. Thread-safe.
class SlotLimits {
 public:
  SlotLimits(std::size_t per_key, std::size_t in_all) : per_key_(per_key), in_all_(in_all) {}
  // Takes a slot for key; false when key or everyone holds the most allowed. A key that
  // speaks for many (a trusted proxy) is held to everyone's cap only.
  bool take(const std::string& key, bool speaks_for_many = false);
  void give_back(const std::string& key);
  std::size_t held() const;
  std::size_t held_by(const std::string& key) const;

 private:
  const std::size_t per_key_;
  const std::size_t in_all_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::size_t> by_key_;
  std::size_t held_ = 0;
};
