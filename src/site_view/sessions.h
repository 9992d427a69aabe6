#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Who is signed in: a random 256-bit token, as 64 hex digits, names a session of one
// database role. A session ends at sign-out, after kSessionIdle without a request and
// without an open live page, or kStreamingLimit after its last request while a live page
// stays open (a wall screen). Thread-safe; the time is passed in, so tests need not wait.

using ViewClock = std::chrono::steady_clock;
inline constexpr auto kSessionIdle = std::chrono::minutes(15);
inline constexpr auto kStreamingLimit = std::chrono::hours(12);

class Sessions {
 public:
  explicit Sessions(ViewClock::duration idle_limit = kSessionIdle) : idle_limit_(idle_limit) {}

  // A new session of role; returns its token.
  std::string open(const std::string& role, ViewClock::time_point now);
  // The role of a live session, which counts as a request and keeps it alive.
  std::optional<std::string> use(const std::string& token, ViewClock::time_point now);
  // Whether the session is still live, and its role, without keeping it alive.
  bool live(const std::string& token, ViewClock::time_point now) const;
  std::optional<std::string> role_of(const std::string& token, ViewClock::time_point now) const;
  // A live page of the session opened or closed its event stream; false when the session
  // is not live.
  bool stream_opened(const std::string& token, ViewClock::time_point now);
  void stream_closed(const std::string& token, ViewClock::time_point now);
  // Ends the session; returns its role when it was live.
  std::optional<std::string> close(const std::string& token);
  // Ends every session of role, or every session at all.
  void close_role(const std::string& role);
  void close_all();
  // Ends every idle session; returns their roles.
  std::vector<std::string> expire(ViewClock::time_point now);
  // Whether any live session has this role.
  bool has_role(const std::string& role) const;

 private:
  struct Session {
    std::string role;
    ViewClock::time_point last_request;
    ViewClock::time_point last_stream_end{};
    int streams = 0;
  };
  bool alive(const Session& session, ViewClock::time_point now) const;
  ViewClock::duration idle_limit_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Session> by_token_;
};

// 64 hex digits from the kernel's random source; throws std::system_error when it fails.
std::string random_token();
