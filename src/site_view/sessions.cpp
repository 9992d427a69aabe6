#include "site_view/sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

std::string random_token() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may be interrupted or give fewer bytes than asked, so the loop goes on until all 32
  // are filled.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    // High half first: 0xAF gives 10 and 15, so "af".
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool Sessions::alive(const Session& session, ViewClock::time_point now) const {
  if (session.streams > 0) return now - session.last_request < kStreamingLimit;
  return now - std::max(session.last_request, session.last_stream_end) < idle_limit_;
}

std::string Sessions::open(const std::string& role, ViewClock::time_point now) {
  std::string token = random_token();
  const std::lock_guard lock(mutex_);
  by_token_[token] = {role, now};
  return token;
}

std::optional<std::string> Sessions::use(const std::string& token, ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end() || !alive(found->second, now)) return {};
  found->second.last_request = now;
  return found->second.role;
}

bool Sessions::live(const std::string& token, ViewClock::time_point now) const {
  return role_of(token, now).has_value();
}

std::optional<std::string> Sessions::role_of(const std::string& token,
                                             ViewClock::time_point now) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end() || !alive(found->second, now)) return {};
  return found->second.role;
}

bool Sessions::stream_opened(const std::string& token, ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end() || !alive(found->second, now)) return false;
  ++found->second.streams;
  return true;
}

void Sessions::stream_closed(const std::string& token, ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end() || found->second.streams == 0) return;
  if (--found->second.streams == 0) found->second.last_stream_end = now;
}

std::optional<std::string> Sessions::close(const std::string& token) {
  const std::lock_guard lock(mutex_);
  const auto found = by_token_.find(token);
  if (found == by_token_.end()) return {};
  std::string role = std::move(found->second.role);
  by_token_.erase(found);
  return role;
}

void Sessions::close_role(const std::string& role) {
  const std::lock_guard lock(mutex_);
  std::erase_if(by_token_, [&](const auto& entry) { return entry.second.role == role; });
}

void Sessions::close_all() {
  const std::lock_guard lock(mutex_);
  by_token_.clear();
}

std::vector<std::string> Sessions::expire(ViewClock::time_point now) {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> roles;
  for (auto it = by_token_.begin(); it != by_token_.end();) {
    if (!alive(it->second, now)) {
      roles.push_back(std::move(it->second.role));
      it = by_token_.erase(it);
    } else {
      ++it;
    }
  }
  return roles;
}

bool Sessions::has_role(const std::string& role) const {
  const std::lock_guard lock(mutex_);
  for (const auto& [token, session] : by_token_)
    if (session.role == role) return true;
  return false;
}
