/*
 * Keeps one process-wide change count under a mutex and wakes the waiting threads whenever it
 * grows.
 */
#include "common/record_notifier.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Notifier {
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t count = 0;
};

Notifier& notifier() {
  static Notifier instance;
  return instance;
}

}  // namespace

void notify_records_changed() {
  Notifier& n = notifier();
  {
    const std::lock_guard lock(n.mutex);
    ++n.count;
  }
  n.changed.notify_all();
}

std::uint64_t records_change_count() {
  Notifier& n = notifier();
  const std::lock_guard lock(n.mutex);
  return n.count;
}

bool wait_for_records_change(std::uint64_t seen, std::chrono::milliseconds timeout) {
  Notifier& n = notifier();
  std::unique_lock lock(n.mutex);
  // The predicate is tested before sleeping, so a change made after the caller read its count
  // returns true at once.
  return n.changed.wait_for(lock, timeout, [&] { return n.count != seen; });
}
