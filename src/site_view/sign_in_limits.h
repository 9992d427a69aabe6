#pragma once
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

#include "site_view/sessions.h"

// Failed sign-ins, counted per client address and per role name: once either has had
// kFailuresAllowed within kFailureWindow, further tries are refused before any connection
// is made, until the oldest failure leaves the window. Thread-safe.

inline constexpr std::size_t kFailuresAllowed = 5;
inline constexpr auto kFailureWindow = std::chrono::minutes(1);

class SignInLimits {
 public:
  bool allowed(const std::string& address, const std::string& role, ViewClock::time_point now);
  void failed(const std::string& address, const std::string& role, ViewClock::time_point now);

 private:
  using Failures = std::map<std::string, std::deque<ViewClock::time_point>>;
  static bool full(Failures& failures, const std::string& key, ViewClock::time_point now);
  std::mutex mutex_;
  Failures by_address_;
  Failures by_role_;
};
