#pragma once
#include <memory>
#include <mutex>
#include <unordered_map>

// The open event streams, to be woken when the site changes. Holds them weakly: a stream
// that ended is gone, whether or not it said so.
class LiveStream {
 public:
  virtual ~LiveStream() = default;
  // From any thread: the stream sends today's state soon.
  virtual void wake() = 0;
};

class LiveStreams {
 public:
  void add(const std::shared_ptr<LiveStream>& stream);
  void remove(const LiveStream* stream);
  void wake_all();

 private:
  std::mutex mutex_;
  std::unordered_map<const LiveStream*, std::weak_ptr<LiveStream>> streams_;
};
