#include "device_link/waiting_room.h"

#include "common/station_assert.h"

void WaitingRoom::enter(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  left_.wait(lock, [&] {
    return batches_ == 0 || (batches_ < kMaxBatchesInFlight && bytes_ + bytes <= kMaxBytesInFlight);
  });
  batches_ += 1;
  bytes_ += bytes;
  // Within the bounds, but for a lone batch, which always gets in.
  station_assert(batches_ == 1 || (batches_ <= kMaxBatchesInFlight && bytes_ <= kMaxBytesInFlight));
}

void WaitingRoom::leave(std::size_t bytes) {
  {
    const std::lock_guard lock(mutex_);
    station_assert(batches_ > 0 && bytes <= bytes_);  // only a batch that entered leaves
    batches_ -= 1;
    bytes_ -= bytes;
  }
  left_.notify_all();
}
