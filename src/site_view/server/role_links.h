#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "site/pg_connection.h"
#include "site_view/site_reads.h"
#include "site_view/server/site_changes.h"
#include "site_view/sessions.h"

// One connection per signed-in role, shared by that role's sessions, so what a session sees
// is what its role may read. A lost connection is made again at its next use (libpq keeps
// the options and the password inside it), so a database restart does not end sessions.
// One link of them all LISTENs for the site's notifications, for the whole service; a
// thread reads them while no one else uses that connection and tells SiteChanges.

inline constexpr const char* kSiteChannel = "meridal_site_records";
inline constexpr std::chrono::seconds kLinksRead{10};

class RoleLink {
 public:
  RoleLink(std::string role, std::unique_ptr<PgConnection> connection, SiteChanges& changes);

  // Runs work on the connection, one caller at a time; a lost connection is made again
  // first (at most every few seconds). Throws SiteError when the site cannot be read.
  template <typename Work>
  auto use(Work&& work) {
    const std::lock_guard lock(mutex_);
    reconnect_if_lost();
    try {
      struct AfterUse {
        RoleLink& link;
        ~AfterUse() { link.take_notifications(); }
      } after{*this};
      return work(*connection_);
    } catch (const SiteError& error) {
      if (!connection_->ok()) lost(error.what());
      throw;
    }
  }
  // Today's state of the picked site (empty: all) as the event stream sends it: read once
  // per change and day, shared by every stream of the role; its ages are worked out at each
  // call. At head office the sites' links are read again at least every kLinksRead.
  std::string today_json(std::uint64_t change, const std::string& picked);
  // Starts or stops being the service's listening connection.
  bool start_listening();
  // Reads notifications that came, unless the connection is in use.
  void poll_notifications();
  int socket() const { return socket_; }
  bool listening() const { return listening_; }
  bool lost() const { return lost_; }

 private:
  void reconnect_if_lost();           // with mutex_ held
  void lost(const std::string& why);  // with mutex_ held
  void take_notifications();          // with mutex_ held
  const std::string role_;
  std::mutex mutex_;
  std::unique_ptr<PgConnection> connection_;
  SiteChanges& changes_;
  std::atomic<int> socket_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> listening_{false};
  ViewClock::time_point last_try_{};
  std::uint64_t cached_change_ = UINT64_MAX;
  struct CachedToday {
    TodayState state;
    ViewClock::time_point read_at;
  };
  std::map<std::string, CachedToday> cached_;  // by picked site
};

class RoleLinks {
 public:
  explicit RoleLinks(SiteChanges& changes);
  // The role's link; nothing when it has none.
  std::shared_ptr<RoleLink> find(const std::string& role) const;
  // Makes connection the role's link, readied for the view: read-only, and the service's
  // listening connection when there is none. A role that has a link keeps it and the new
  // connection is closed.
  void keep(const std::string& role, std::unique_ptr<PgConnection> connection);
  void drop(const std::string& role);
  void drop_all();

 private:
  void listen(std::stop_token stop);
  // With mutex_ held: when no link listens, the first that can takes it on.
  void find_listener();
  SiteChanges& changes_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<RoleLink>> by_role_;
  std::shared_ptr<RoleLink> listener_;
  std::jthread listen_thread_;  // last: it stops before the links go
};
