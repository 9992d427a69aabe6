/*
 * Counts notifications under one mutex and wakes the waiting streams, after releasing the lock,
 * when the count moves or the service stops.
 */
#include "site_view/server/site_changes.h"

std::uint64_t SiteChanges::current() const {
  const std::lock_guard lock(mutex_);
  return count_;
}

void SiteChanges::tell() {
  {
    const std::lock_guard lock(mutex_);
    ++count_;
  }
  changed_.notify_all();
}

std::uint64_t SiteChanges::wait(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Comparing with seen makes a tell() that came before this call end the wait at once.
  changed_.wait_for(lock, timeout, [&] { return count_ != seen || stopping_; });
  return count_;
}

void SiteChanges::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
}

bool SiteChanges::stopping() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}
