#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Who is signed in: a random 256-bit token, as 64 hex digits, names a session of one
// database role. A session ends at sign-out or after kSessionIdle without a request.
// Thread-safe; the time is passed in, so tests need not wait.

using ViewClock = std::chrono::steady_clock;
inline constexpr auto kSessionIdle = std::chrono::minutes(15);

class Sessions {
 public:
  explicit Sessions(ViewClock::duration idle_limit = kSessionIdle) : idle_limit_(idle_limit) {}

  // A new session of role; returns its token.
  std::string open(const std::string& role, ViewClock::time_point now);
  // The role of a live session, which counts as a request and keeps it alive.
  std::optional<std::string> use(const std::string& token, ViewClock::time_point now);
  // Whether the session is still live, without keeping it alive (an open event stream).
  bool live(const std::string& token, ViewClock::time_point now) const;
  // Ends the session; returns its role when it was live.
  std::optional<std::string> close(const std::string& token);
  // Ends every idle session; returns their roles.
  std::vector<std::string> expire(ViewClock::time_point now);
  // Whether any live session has this role.
  bool has_role(const std::string& role) const;

 private:
  struct Session {
    std::string role;
    ViewClock::time_point last_used;
  };
  ViewClock::duration idle_limit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> by_token_;
};

// 64 hex digits from the kernel's random source; throws std::system_error when it fails.
std::string random_token();
