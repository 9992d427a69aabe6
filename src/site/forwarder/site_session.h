#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "site/pg_connection.h"

// How long a statement may run and wait for a lock at the site, whatever the login's own
// settings say.
struct SiteLimits {
  std::chrono::milliseconds statement_timeout{20'000};
  std::chrono::milliseconds lock_timeout{5'000};
};

// The site's row for this station's login: which station file forwards for it, the writes
// counted, and the last other file refused.
struct DoorState {
  std::string installation, host, claimed_at;
  std::int64_t writes = 0;
  std::string refused_installation, refused_host, refused_at;
};

// Another station file forwards as this login: nothing of this one is taken.
class DoorRefused : public SiteError {
 public:
  using SiteError::SiteError;
};
// A copy of this very file (same installation) wrote as this login meanwhile.
class CopyWritesToo : public SiteError {
 public:
  using SiteError::SiteError;
};

// One connection to the site for one station file (its installation), every exchange in a
// transaction of its own under the limits. Writes are counted at the site, so a count
// smaller than this session's own writes tells that the site lost some (restored, failed
// over, crashed), and a larger one that a copy of the file writes too.
class SiteSession {
 public:
  SiteSession(const std::string& conninfo, std::string installation, std::string host,
              const SiteLimits& limits, const std::atomic<bool>& stop);

  const std::string& server() const { return server_; }
  // Takes the login for this file; throws DoorRefused when another file has it.
  DoorState claim();
  // The login's row now; throws SiteError when the server or its timeline changed,
  // DoorRefused when another file has taken the login, CopyWritesToo when the site counts
  // more writes than this session made, and notes a loss of writes.
  DoorState look();

  using Work = std::function<void(PgConnection&)>;
  void read(const Work& work);
  // Counted first; throws DoorRefused or CopyWritesToo before any work when the file may
  // no longer write.
  void write(const Work& work);
  // Whether the site has lost writes of this session since the last call.
  bool take_lost_writes();
  // From any thread: cuts the statement under way short.
  void cancel() { connection_.cancel(); }
  std::string plain_text_warning() const { return connection_.plain_text_warning(); }

 private:
  void in_transaction(const Work& work);
  DoorState door_of(const PgResult& row) const;
  std::string refusal(const DoorState& door) const;
  std::string copy_writes_too() const;

  PgConnection connection_;
  std::string installation_;
  std::string host_;
  SiteLimits limits_;
  const std::atomic<bool>& stop_;
  std::string server_;
  std::string login_;
  std::int64_t writes_ = 0;  // the count the site should hold
  bool lost_writes_ = false;
};
