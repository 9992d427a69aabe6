/*
 * Slows password guessing by keeping the times of failed sign-ins per address and per role, oldest
 * first. A sign-in asks allowed() before it tries and reports a refusal to failed().
 */
#include "site_view/sign_in_limits.h"

namespace {

// Past this many keys, those without a failure in the window are forgotten, so a flood of
// made-up names cannot grow the map for long.
constexpr std::size_t kKeysKept = 10'000;

}  // namespace

bool SignInLimits::full(Failures& failures, const std::string& key, ViewClock::time_point now) {
  const auto found = failures.find(key);
  if (found == failures.end()) return false;
  auto& times = found->second;
  while (!times.empty() && now - times.front() >= kFailureWindow) times.pop_front();
  if (times.empty()) {
    // No empty list may stay in the map, because failed() calls back() on every entry when it
    // clears out.
    failures.erase(found);
    return false;
  }
  return times.size() >= kFailuresAllowed;
}

bool SignInLimits::allowed(const std::string& address, const std::string& role,
                           ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  // Both are worked out before they are combined, so a full address does not skip trimming the
  // role's list.
  const bool address_full = full(by_address_, address, now);
  const bool role_full = full(by_role_, role, now);
  return !address_full && !role_full;
}

void SignInLimits::failed(const std::string& address, const std::string& role,
                          ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  for (Failures* failures : {&by_address_, &by_role_}) {
    // An entry goes when its newest failure has left the window, since the older ones have then
    // left too.
    if (failures->size() > kKeysKept) {
      for (auto it = failures->begin(); it != failures->end();)
        it = now - it->second.back() >= kFailureWindow ? failures->erase(it) : std::next(it);
    }
  }
  by_address_[address].push_back(now);
  by_role_[role].push_back(now);
}
