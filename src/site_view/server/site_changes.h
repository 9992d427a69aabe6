#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// A count of the site's notifications, which carry nothing else: event streams wait for it
// to move on, then read the new rows through their own role.
class SiteChanges {
 public:
  std::uint64_t current() const;
  void tell();
  // Returns the count once it differs from seen, after timeout, or when stopping.
  std::uint64_t wait(std::uint64_t seen, std::chrono::milliseconds timeout);
  void stop();
  bool stopping() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t count_ = 0;
  bool stopping_ = false;
};
