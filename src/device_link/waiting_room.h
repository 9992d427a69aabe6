#pragma once
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

// The room for the screen changes the readers posted and the UI thread has not applied yet,
// shared by every reader (an old one may still post while its successor starts): at most
// kMaxBatchesInFlight batches or kMaxBytesInFlight bytes wait; past that a reader waits for
// the UI thread to catch up. A batch still queued when its room is gone is dropped, so the
// screen a reader posts to lives as long as the room, not as long as the event queue.
class WaitingRoom {
 public:
  static constexpr int kMaxBatchesInFlight = 64;
  static constexpr std::size_t kMaxBytesInFlight = std::size_t{8} << 20;

  // Reader thread: waits for room, then takes it. A batch always gets in when nothing waits,
  // so an outsize one cannot stall the reader.
  void enter(std::size_t bytes);
  // UI thread: the batch was applied.
  void leave(std::size_t bytes);
  // Expires when the room goes; checked on the UI thread, which also frees the room.
  std::weak_ptr<const bool> alive() const { return alive_; }

 private:
  std::mutex mutex_;
  std::condition_variable left_;
  int batches_ = 0;
  std::size_t bytes_ = 0;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};
