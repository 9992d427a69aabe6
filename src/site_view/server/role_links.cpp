#include "site_view/server/role_links.h"

#include <poll.h>

#include <vector>

#include "common/date_time_text.h"
#include "site_view/pages.h"
#include "site_view/site_reads.h"
#include "site_view/view_log.h"

RoleLink::RoleLink(std::unique_ptr<PgConnection> connection, SiteChanges& changes)
    : connection_(std::move(connection)), changes_(changes), socket_(connection_->socket()) {}

void RoleLink::take_notifications() {
  try {
    if (connection_->take_notifications()) changes_.tell();
  } catch (const SiteError&) {
    broken_ = true;
  }
}

void RoleLink::poll_notifications() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (lock.owns_lock()) take_notifications();
}

std::string RoleLink::today_json(std::uint64_t change) {
  return use([&](PgConnection& site) {
    if (change != cached_change_ || today_text() != cached_.date) {
      cached_ = read_today(site);
      cached_change_ = change;
    }
    return ::today_json(cached_, std::chrono::system_clock::now());
  });
}

RoleLinks::RoleLinks(SiteChanges& changes)
    : changes_(changes), listener_([this](std::stop_token stop) { listen(stop); }) {}

std::shared_ptr<RoleLink> RoleLinks::find(const std::string& role) const {
  const std::lock_guard lock(mutex_);
  const auto found = by_role_.find(role);
  if (found == by_role_.end() || found->second->broken()) return nullptr;
  return found->second;
}

void RoleLinks::keep(const std::string& role, std::unique_ptr<PgConnection> connection) {
  if (find(role)) return;
  connection->execute("SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
  try {
    connection->execute((std::string("LISTEN ") + kSiteChannel).c_str());
  } catch (const SiteError& error) {
    // A standby takes no LISTEN: its Today page is as of each load.
    view_log("role " + printable(role) + " gets no live rows: " + error.what());
  }
  auto link = std::make_shared<RoleLink>(std::move(connection), changes_);
  const std::lock_guard lock(mutex_);
  auto& kept = by_role_[role];
  if (!kept || kept->broken()) kept = std::move(link);
}

void RoleLinks::drop(const std::string& role) {
  const std::lock_guard lock(mutex_);
  by_role_.erase(role);
}

void RoleLinks::listen(std::stop_token stop) {
  constexpr int kPollMs = 200;
  while (!stop.stop_requested()) {
    std::vector<std::shared_ptr<RoleLink>> links;
    {
      const std::lock_guard lock(mutex_);
      for (const auto& [role, link] : by_role_)
        if (!link->broken()) links.push_back(link);
    }
    std::vector<pollfd> sockets;
    for (const auto& link : links) sockets.push_back({link->socket(), POLLIN, 0});
    if (::poll(sockets.data(), sockets.size(), kPollMs) <= 0) continue;
    bool busy = false;
    for (std::size_t i = 0; i < links.size(); ++i) {
      if (!sockets[i].revents) continue;
      links[i]->poll_notifications();
      busy = true;
    }
    // A connection in use stays readable until its user reads; do not spin meanwhile.
    if (busy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
