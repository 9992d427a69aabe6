#include "site/forwarder/site_session.h"

#include "site/site_sql.h"

SiteSession::SiteSession(const std::string& conninfo, std::string installation, std::string host,
                         const SiteLimits& limits, const std::atomic<bool>& stop)
    : connection_(conninfo, &stop),
      installation_(std::move(installation)),
      host_(std::move(host)),
      limits_(limits),
      stop_(stop) {
  in_transaction([&](PgConnection& site) { server_ = site.query(kServerIdentity).text(0, 0); });
  login_ = server_.substr(server_.rfind(", login ") + 8);
}

void SiteSession::in_transaction(const Work& work) {
  if (stop_) throw SiteError("the station is stopping");
  connection_.run(begin_transaction(limits_.statement_timeout, limits_.lock_timeout));
  try {
    work(connection_);
    connection_.run("COMMIT");
  } catch (...) {
    if (connection_.ok()) {
      try {
        connection_.run("ROLLBACK");
      } catch (const SiteError&) {
        // The error that brought us here is the one told.
      }
    }
    throw;
  }
}

DoorState SiteSession::door_of(const PgResult& row) const {
  if (row.rows() == 0) return {};
  return {row.text(0, 0), row.text(0, 1), row.text(0, 2), std::stoll(row.text(0, 3)),
          row.text(0, 4), row.text(0, 5), row.text(0, 6)};
}

std::string SiteSession::refusal(const DoorState& door) const {
  if (door.installation.empty())
    return "the site no longer names this station file as the one forwarding as " + login_ +
           "; connecting again to claim it";
  return "the site refuses this station file: " + login_ +
         " is forwarded by another one (installation " + door.installation + " on " + door.host +
         ", since " + door.claimed_at +
         "); the records stay here until the site's administrator frees the login, or this "
         "PC is given a login of its own";
}

std::string SiteSession::copy_writes_too() const {
  return "another copy of this station file forwards as " + login_ + " from another PC";
}

DoorState SiteSession::claim() {
  DoorState door;
  in_transaction([&](PgConnection& site) {
    door = door_of(site.query(kClaimDoor, {installation_, host_}));
  });
  if (door.installation != installation_) throw DoorRefused(refusal(door));
  writes_ = door.writes;
  return door;
}

DoorState SiteSession::look() {
  DoorState door;
  std::string server;
  in_transaction([&](PgConnection& site) {
    door = door_of(site.query(kDoorState));
    server = site.query(kServerIdentity).text(0, 0);
  });
  // Promoted, or another server at the same address: this session's counts mean nothing there.
  if (server != server_)
    throw SiteError("the site server changed (from " + server_ + " to " + server +
                    "); connecting again");
  if (door.installation != installation_) throw DoorRefused(refusal(door));
  if (door.writes > writes_) throw CopyWritesToo(copy_writes_too());
  if (door.writes < writes_) lost_writes_ = true;
  writes_ = door.writes;
  return door;
}

void SiteSession::read(const Work& work) { in_transaction(work); }

void SiteSession::write(const Work& work) {
  std::int64_t before = 0;
  in_transaction([&](PgConnection& site) {
    const PgResult counted = site.query(kCountWrite, {installation_, std::to_string(writes_)});
    if (counted.is_null(0, 0)) throw DoorRefused(refusal(door_of(site.query(kDoorState))));
    before = std::stoll(counted.text(0, 0));
    if (before > writes_) throw CopyWritesToo(copy_writes_too());
    work(site);
  });
  if (before < writes_) lost_writes_ = true;
  writes_ = before + 1;
}

bool SiteSession::take_lost_writes() {
  const bool lost = lost_writes_;
  lost_writes_ = false;
  return lost;
}
