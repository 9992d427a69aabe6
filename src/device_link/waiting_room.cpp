/*
 * Bounds the waiting screen changes with a batch count and a byte count under one mutex: enter
 * blocks until both fit, leave gives back and wakes the waiters.
 */
#include "device_link/waiting_room.h"

void WaitingRoom::enter(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  left_.wait(lock, [&] {
    return batches_ == 0 || (batches_ < kMaxBatchesInFlight && bytes_ + bytes <= kMaxBytesInFlight);
  });
  batches_ += 1;
  bytes_ += bytes;
}

void WaitingRoom::leave(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    batches_ -= 1;
    bytes_ -= bytes;
  }
  left_.notify_all();
}
