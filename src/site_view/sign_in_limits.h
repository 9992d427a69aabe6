#pragma once
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "site_view/sessions.h"

// Failed sign-ins, counted per client address and role, and per address over all roles.
// A try is reserved before the database is asked and counts as a failure while it is under
// way, so parallel guesses cannot pass the limit; a try that turns out right, or that found
// the site unreachable, gives its reservation back. An address without failures (and
// without tries under way) is never held back. Thread-safe.

inline constexpr std::size_t kFailuresAllowed = 5;          // per address and role
inline constexpr std::size_t kAddressFailuresAllowed = 20;  // per address, against spraying
inline constexpr auto kFailureWindow = std::chrono::minutes(1);

class SignInLimits {
  struct Count {
    std::deque<ViewClock::time_point> failures;
    std::size_t under_way = 0;
  };
  using Key = std::pair<std::string, std::string>;  // address, role; role empty: all roles

 public:
  // A reserved try: failed() counts it as a failure; without that, its end gives it back.
  class Try {
   public:
    Try(Try&& other) noexcept;
    Try& operator=(Try&&) = delete;
    ~Try();
    void failed(ViewClock::time_point now);

   private:
    friend class SignInLimits;
    Try(SignInLimits& limits, Key key) : limits_(&limits), key_(std::move(key)) {}
    SignInLimits* limits_;
    Key key_;
  };

  // A try for role from address, or nothing when the address has had too many failures for
  // that role, or over all roles, within kFailureWindow.
  std::optional<Try> reserve(const std::string& address, const std::string& role,
                             ViewClock::time_point now);

 private:
  // The count's failures and tries under way, after dropping failures out of the window.
  static std::size_t used(Count& count, ViewClock::time_point now);
  void forget_stale(ViewClock::time_point now);
  void end(const Key& key, std::optional<ViewClock::time_point> failed_at);
  std::mutex mutex_;
  std::map<Key, Count> counts_;
};
