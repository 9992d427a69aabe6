#include "site_view/server/role_links.h"

#include <poll.h>

#include "common/date_time_text.h"
#include "site_view/pages.h"
#include "site_view/site_reads.h"
#include "site_view/view_log.h"

namespace {
constexpr auto kReconnectEvery = std::chrono::seconds(2);
}

RoleLink::RoleLink(std::string role, std::unique_ptr<PgConnection> connection, SiteChanges& changes)
    : role_(std::move(role)),
      connection_(std::move(connection)),
      changes_(changes),
      socket_(connection_->socket()) {}

void RoleLink::lost(const std::string& why) {
  if (!lost_.exchange(true))
    view_log("lost the site's database for role " + printable(role_) + ": " + why);
}

void RoleLink::reconnect_if_lost() {
  if (!lost_ && connection_->ok()) return;
  const auto now = ViewClock::now();
  if (now - last_try_ < kReconnectEvery)
    throw SiteError("the site's database cannot be reached; trying again");
  last_try_ = now;
  try {
    connection_->reconnect();
    connection_->execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
    if (listening_) connection_->execute((std::string("LISTEN ") + kSiteChannel).c_str());
  } catch (const SiteError& error) {
    lost(error.what());
    throw;
  }
  socket_ = connection_->socket();
  lost_ = false;
  cached_change_ = UINT64_MAX;
  view_log("reached the site's database again for role " + printable(role_));
  // What came while it was lost was not heard: every stream reads again.
  changes_.tell();
}

void RoleLink::take_notifications() {
  try {
    if (connection_->take_notifications()) changes_.tell();
  } catch (const SiteError& error) {
    lost(error.what());
  }
}

void RoleLink::poll_notifications() {
  // When the lock is taken, the current user collects the notifications as its work ends, so
  // skipping loses none.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) take_notifications();
}

bool RoleLink::start_listening() {
  try {
    use([](PgConnection& site) { site.execute((std::string("LISTEN ") + kSiteChannel).c_str()); });
  } catch (const SiteError& error) {
    // A standby takes no LISTEN: its Today page is as of each load.
    view_log("role " + printable(role_) + " cannot listen for new rows: " + error.what());
    return false;
  }
  listening_ = true;
  return true;
}

std::string RoleLink::today_json(std::uint64_t change, const std::string& picked) {
  return use([&](PgConnection& site) {
    const auto now = ViewClock::now();
    if (change != cached_change_) cached_.clear();
    cached_change_ = change;
    auto found = cached_.find(picked);
    // Links to head office go down without a notification: read them again now and then.
    if (found == cached_.end() || today_text() != found->second.state.date ||
        (!found->second.state.links.empty() && now - found->second.read_at >= kLinksRead))
      found = cached_.insert_or_assign(picked, CachedToday{read_today(site, picked), now}).first;
    return ::today_json(found->second.state, std::chrono::system_clock::now());
  });
}

RoleLinks::RoleLinks(SiteChanges& changes)
    : changes_(changes), listen_thread_([this](std::stop_token stop) { listen(stop); }) {}

std::shared_ptr<RoleLink> RoleLinks::find(const std::string& role) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_role_.find(role);
  return found == by_role_.end() ? nullptr : found->second;
}

void RoleLinks::keep(const std::string& role, std::unique_ptr<PgConnection> connection) {
  if (find(role)) return;
  connection->execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  auto link = std::make_shared<RoleLink>(role, std::move(connection), changes_);
  const std::lock_guard lock(mutex_);
  by_role_.emplace(role, std::move(link));
  find_listener();
}

void RoleLinks::drop(const std::string& role) {
  const std::lock_guard lock(mutex_);
  const auto found = by_role_.find(role);
  if (found == by_role_.end()) return;
  const bool was_listener = found->second == listener_;
  by_role_.erase(found);
  if (!was_listener) return;
  listener_.reset();
  find_listener();
  // Rows may have come while no link listened.
  if (listener_) changes_.tell();
}

void RoleLinks::drop_all() {
  const std::lock_guard lock(mutex_);
  by_role_.clear();
  listener_.reset();
}

void RoleLinks::find_listener() {
  if (listener_) return;
  for (const auto& [role, link] : by_role_)
    if (link->start_listening()) {
      listener_ = link;
      return;
    }
}

void RoleLinks::listen(std::stop_token stop) {
  constexpr int kPollMs = 200;
  while (!stop.stop_requested()) {
    std::shared_ptr<RoleLink> link;
    {
      const std::lock_guard lock(mutex_);
      link = listener_;
    }
    if (link && link->lost()) {
      try {
        link->use([](PgConnection&) {});
      } catch (const SiteError&) {
        // Told in the log once; tried again every few seconds.
      }
    }
    pollfd watched{link && !link->lost() ? link->socket() : -1, POLLIN, 0};
    if (::poll(&watched, 1, kPollMs) <= 0 || !watched.revents) continue;
    link->poll_notifications();
    // A connection in use stays readable until its user reads; do not spin meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
