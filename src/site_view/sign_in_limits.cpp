#include "site_view/sign_in_limits.h"

namespace {

// Past this many keys, those without a failure in the window and without a try under way
// are forgotten, so a flood of made-up names cannot grow the map for long.
constexpr std::size_t kKeysKept = 10'000;

}  // namespace

SignInLimits::Try::Try(Try&& other) noexcept
    : limits_(std::exchange(other.limits_, nullptr)), key_(std::move(other.key_)) {}

SignInLimits::Try::~Try() {
  if (limits_) limits_->end(key_, std::nullopt);
}

void SignInLimits::Try::failed(ViewClock::time_point now) {
  if (limits_) std::exchange(limits_, nullptr)->end(key_, now);
}

std::size_t SignInLimits::used(Count& count, ViewClock::time_point now) {
  while (!count.failures.empty() && now - count.failures.front() >= kFailureWindow)
    count.failures.pop_front();
  return count.failures.size() + count.under_way;
}

void SignInLimits::forget_stale(ViewClock::time_point now) {
  if (counts_.size() <= kKeysKept) return;
  for (auto it = counts_.begin(); it != counts_.end();)
    it = used(it->second, now) == 0 ? counts_.erase(it) : std::next(it);
}

std::optional<SignInLimits::Try> SignInLimits::reserve(const std::string& address,
                                                       const std::string& role,
                                                       ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  forget_stale(now);
  Key pair{address, role};
  Key whole{address, ""};
  Count& for_role = counts_[pair];
  Count& for_address = counts_[whole];
  if (used(for_role, now) >= kFailuresAllowed || used(for_address, now) >= kAddressFailuresAllowed)
    return std::nullopt;
  ++for_role.under_way;
  ++for_address.under_way;
  return Try(*this, std::move(pair));
}

void SignInLimits::end(const Key& key, std::optional<ViewClock::time_point> failed_at) {
  const std::lock_guard lock(mutex_);
  for (const Key& each : {key, Key{key.first, ""}}) {
    Count& count = counts_[each];
    --count.under_way;
    if (failed_at) count.failures.push_back(*failed_at);
    if (count.failures.empty() && count.under_way == 0) counts_.erase(each);
  }
}
