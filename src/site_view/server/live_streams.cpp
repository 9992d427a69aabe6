#include "site_view/server/live_streams.h"

#include <vector>

void LiveStreams::add(const std::shared_ptr<LiveStream>& stream) {
  const std::lock_guard lock(mutex_);
  streams_[stream.get()] = stream;
}

void LiveStreams::remove(const LiveStream* stream) {
  const std::lock_guard lock(mutex_);
  streams_.erase(stream);
}

void LiveStreams::wake_all() {
  std::vector<std::shared_ptr<LiveStream>> woken;
  {
    const std::lock_guard lock(mutex_);
    woken.reserve(streams_.size());
    for (const auto& [key, stream] : streams_)
      if (auto live = stream.lock()) woken.push_back(std::move(live));
  }
  for (const auto& stream : woken) stream->wake();
}
