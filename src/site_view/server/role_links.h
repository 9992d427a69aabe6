#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "site/pg_connection.h"
#include "site_view/site_reads.h"
#include "site_view/server/site_changes.h"

// One connection per signed-in role, shared by that role's sessions, so what a session sees
// is what its role may read. Each connection LISTENs for the site's notifications; a thread
// reads them while no one else uses the connection and tells SiteChanges.

inline constexpr const char* kSiteChannel = "meridal_site_records";

class RoleLink {
 public:
  RoleLink(std::unique_ptr<PgConnection> connection, SiteChanges& changes);

  // Runs work on the connection, one caller at a time. A lost connection marks the link
  // broken; its sessions then sign in again.
  template <typename Work>
  auto use(Work&& work) {
    const std::lock_guard lock(mutex_);
    try {
      struct AfterUse {
        RoleLink& link;
        ~AfterUse() { link.take_notifications(); }
      } after{*this};
      return work(*connection_);
    } catch (const SiteError&) {
      if (!connection_->ok()) broken_ = true;
      throw;
    }
  }
  // Today's state as the event stream sends it: read once per change and day, shared by
  // every stream of the role; its ages are worked out at each call.
  std::string today_json(std::uint64_t change);
  // Reads notifications that came, unless the connection is in use.
  void poll_notifications();
  int socket() const { return socket_; }
  bool broken() const { return broken_; }

 private:
  void take_notifications();  // with mutex_ held
  std::mutex mutex_;
  std::unique_ptr<PgConnection> connection_;
  SiteChanges& changes_;
  const int socket_;
  std::atomic<bool> broken_{false};
  std::uint64_t cached_change_ = UINT64_MAX;
  TodayState cached_;
};

class RoleLinks {
 public:
  explicit RoleLinks(SiteChanges& changes);
  // The role's link; nothing when it has none or it broke.
  std::shared_ptr<RoleLink> find(const std::string& role) const;
  // Makes connection the role's link, readied for the view: read-only and listening. A
  // role that has a working link keeps it and the new connection is closed.
  void keep(const std::string& role, std::unique_ptr<PgConnection> connection);
  void drop(const std::string& role);

 private:
  void listen(std::stop_token stop);
  SiteChanges& changes_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RoleLink>> by_role_;
  std::jthread listener_;  // last: it stops before the links go
};
