#include "site/forwarder/site_forwarder.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>

#include "common/diagnostics.h"
#include "common/record_notifier.h"
#include "records/installation_identity.h"
#include "records/store.h"
#include "site/forwarder/file_copy.h"
#include "site/forwarder/noted_updates.h"
#include "site/forwarder/reconciliation.h"
#include "site/pg_connection.h"
#include "site/site_sql.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Records per read of the file, and their texts' size: large enough for a fast catch-up,
// small enough that the station's memory stays a few tens of MB whatever the fields hold.
constexpr std::size_t kChunkRecords = 50'000;
constexpr std::size_t kChunkBytes = 8 << 20;
// The longest a lost connection or a restored site goes unseen while no reading comes.
constexpr seconds kSafetyPoll{10};
constexpr seconds kFirstBackoff{1};
constexpr seconds kLongestBackoff{30};
constexpr std::chrono::hours kComparisonInterval{1};
// An Update holds the file's write lock for a moment; a note whose record is locked longer
// waits for the next round rather than holding up a stop.
constexpr milliseconds kUpdateLockWait{1000};

std::string host_name() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "unknown host";
  return name.data();
}

// The words for what stopped a round at the site.
std::string site_problem(const SiteError& error) {
  if (error.locked())
    return "the site's records are locked by another session (waiting for it): " +
           std::string(error.what());
  if (error.timed_out())
    return "the site server did not finish in time (timed out): " + std::string(error.what());
  return error.what();
}

}  // namespace

SiteForwarder::SiteForwarder(std::string database, std::string conninfo, SiteStatusSink sink,
                             SiteLimits limits)
    : database_(std::move(database)),
      conninfo_(std::move(conninfo)),
      sink_(std::move(sink)),
      limits_(limits),
      keeper_(database_) {}

SiteForwarder::~SiteForwarder() {
  stopping_ = true;
  notify_records_changed();
  if (!thread_.joinable()) return;
  // A statement may start just after a cancel: cancelled again until the thread is done.
  while (!finished_) {
    {
      const std::lock_guard lock(session_mutex_);
      if (session_) session_->cancel();
    }
    std::unique_lock lock(finished_mutex_);
    finished_changed_.wait_for(lock, milliseconds(100), [&] { return finished_.load(); });
  }
  thread_.join();
}

void SiteForwarder::start() {
  thread_ = std::thread([this] {
    run();
    const std::lock_guard lock(finished_mutex_);
    finished_ = true;
    finished_changed_.notify_all();
  });
}

void SiteForwarder::publish(const SiteStatus& status) {
  if (published_ && status == status_) return;
  const bool changed_state =
      !published_ || status.problem != status_.problem || status.warnings != status_.warnings ||
      status.checked != status_.checked || status.passed_over != status_.passed_over ||
      (status.waiting + status.updates == 0) != (status_.waiting + status_.updates == 0);
  status_ = status;
  published_ = true;
  // The log gets changes of state, not every count.
  if (changed_state) {
    const std::string text = site_status_text(status);
    if (status.problem.empty() && status.warnings.empty() && status.passed_over == 0)
      log_info(Subsystem::Site, text);
    else
      log_warning(Subsystem::Site, text);
  }
  if (sink_) sink_(status);
}

std::vector<std::string> SiteForwarder::warnings() const {
  std::vector<std::string> all;
  if (!plain_text_.empty()) all.push_back(plain_text_);
  if (!door_warning_.empty()) all.push_back(door_warning_);
  if (!passed_over_.empty()) all.push_back(passed_over_.rbegin()->second);
  return all;
}

std::size_t SiteForwarder::waiting() const {
  if (tail_) return count_after(database_, tail_);
  const SentMark mark = mark_ ? *mark_ : sent_mark(database_);
  return count_after(database_, mark.any ? std::optional(mark.rowid) : std::nullopt);
}

void SiteForwarder::publish_now(std::string problem) {
  SiteStatus status;
  status.waiting = waiting();
  status.updates = updates_;
  status.passed_over = passed_over_.size();
  status.checked = compared_ && problem.empty();
  status.problem = std::move(problem);
  status.warnings = warnings();
  publish(status);
}

void SiteForwarder::run() {
  seconds backoff = kFirstBackoff;
  while (!stopping_) {
    const std::uint64_t seen = records_change_count();
    if (const std::optional<std::string> problem = try_round()) {
      if (stopping_) break;
      fail_round(*problem);
      pause(backoff);
      backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    backoff = kFirstBackoff;
    if (!stopping_) wait_for_records_change(seen, kSafetyPoll);
  }
}

void SiteForwarder::pause(seconds length) {
  const auto end = steady_clock::now() + length;
  while (!stopping_) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now());
    if (left <= milliseconds(0)) return;
    // A stored record ends this wait early, so the loop goes on with the time left. Passing the
    // current count keeps older changes from ending it at once.
    wait_for_records_change(records_change_count(), left);
  }
}

std::optional<std::string> SiteForwarder::try_round() {
  try {
    send_round();
    return std::nullopt;
  } catch (const CopyWritesToo& error) {
    // Of two copies of one file, the one that finds the other gets an identity of its own,
    // and so the site refuses it from now on; its records stay here.
    try {
      installation_ = new_installation_identity(database_);
    } catch (const StoreError& failed) {
      return std::string(error.what()) +
             "; cannot give this file an identity of its own: " + failed.what();
    }
    log_error(Subsystem::Site, std::string(error.what()) +
                                   "; this file now has an installation identity of its own (" +
                                   installation_ + ") and the site refuses it");
    return std::string(error.what()) +
           "; this file now has an identity of its own, which the "
           "site refuses: give this PC a login of its own";
  } catch (const DoorRefused& error) {
    return std::string(error.what());
  } catch (const SiteError& error) {
    return site_problem(error);
  } catch (const SiteProgressError& error) {
    return "cannot use " + site_progress_path(database_) + ": " + error.what();
  } catch (const StoreError& error) {
    return "cannot read " + database_ + ": " + error.what();
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

void SiteForwarder::drop_session() {
  const std::lock_guard lock(session_mutex_);
  session_.reset();
}

void SiteForwarder::fail_round(const std::string& problem) {
  drop_session();
  progress_open_ = false;
  compared_ = false;
  comparison_wanted_ = true;
  tail_.reset();
  try {
    updates_ = identity_notes(database_).size();
    publish_now(problem);
  } catch (const std::exception&) {
    // The counts stay as last known; the problem already says what failed.
    SiteStatus failed = status_;
    failed.problem = problem;
    failed.checked = false;
    failed.warnings = warnings();
    publish(failed);
  }
}

void SiteForwarder::send_round() {
  if (!progress_open_) {
    const std::string reset = site_progress_opening(database_);
    if (!reset.empty()) {
      log_warning(Subsystem::Site, reset);
      keeper_.forget();
      mark_.reset();
    }
    made_ = identities_made(database_);
    progress_open_ = true;
  }
  if (!session_) {
    // What waits shows while connecting takes its time.
    updates_ = identity_notes(database_).size();
    publish_now(status_.problem);
    connect();
  }
  if (comparison_due()) compare();
  send_new_records();
  send_identity_updates();
  publish_now();
}

void SiteForwarder::connect() {
  if (installation_.empty()) installation_ = installation_identity(database_);
  auto session =
      std::make_unique<SiteSession>(conninfo_, installation_, host_name(), limits_, stopping_);
  {
    const std::lock_guard lock(session_mutex_);
    session_ = std::move(session);
  }
  plain_text_ = session_->plain_text_warning();
  session_->claim();
  comparison_wanted_ = true;
}

bool SiteForwarder::comparison_due() {
  const DoorState door = session_->look();
  door_warning_ = door.refused_installation.empty()
                      ? std::string()
                      : "another station file (installation " + door.refused_installation + " on " +
                            door.refused_host + ") tried to forward as this login at " +
                            door.refused_at + " and was refused";
  if (session_->take_lost_writes()) {
    log_warning(Subsystem::Site,
                "the site has lost some of what this station sent (restored, "
                "failed over or crashed); comparing its copy with the records");
    comparison_wanted_ = true;
  }
  // Once a record has the largest rowid, new records take free rowids anywhere below it.
  if (tail_ == std::numeric_limits<std::int64_t>::max()) comparison_wanted_ = true;
  // Records the site refused are tried again at every comparison, and one is due soon.
  if (!passed_over_.empty() && steady_clock::now() - last_comparison_ >= kSafetyPoll)
    comparison_wanted_ = true;
  return comparison_wanted_ || steady_clock::now() - last_comparison_ >= kComparisonInterval;
}

void SiteForwarder::compare() {
  compared_ = false;
  publish_now();
  RecordSending sending(*session_, made_, passed_over_, batch_limit_, stopping_);
  Reconciled outcome = reconcile(*session_, database_, sending, made_, passed_over_, stopping_);
  if (stopping_) return;
  last_comparison_ = steady_clock::now();
  if (outcome.ranges_repaired > 0)
    log_info(Subsystem::Site, "the site's copy differed from the records in " +
                                  std::to_string(outcome.ranges_repaired) +
                                  " ranges of rowids; sent what it lacked");
  compared_ = outcome.matched;
  // What still differs, records the site refuses aside, is looked at again in the next round.
  comparison_wanted_ = !outcome.matched && passed_over_.empty();
  keys_ = std::move(outcome.keys);
  tail_ = outcome.highest.value_or(std::numeric_limits<std::int64_t>::min());
  if (outcome.highest) keep_mark(*outcome.highest);
}

void SiteForwarder::keep_mark(std::int64_t rowid) {
  // Only the rowid counts now; a DATE and TIME are no longer compared with the file.
  mark_ = SentMark{true, rowid, {}, {}, -1};
  keeper_.keep(*mark_);
}

void SiteForwarder::send_new_records() {
  RecordSending sending(*session_, made_, passed_over_, batch_limit_, stopping_);
  while (!stopping_) {
    std::vector<KeyedRecord> records;
    for (StoredRecord& stored : records_after(database_, tail_, kChunkRecords, kChunkBytes)) {
      const int occurrence = keys_.add_later(stored.record, stored.rowid);
      records.push_back({std::move(stored), occurrence});
    }
    if (records.empty()) return;
    sending.send(records, RecordSending::Kind::New);
    tail_ = records.back().stored.rowid;
    keep_mark(*tail_);
    publish_now();
  }
}

void SiteForwarder::send_identity_updates() {
  const std::vector<IdentityNote> notes = identity_notes(database_);
  updates_ = notes.size();
  if (notes.empty()) return;
  const SettledNotes settled = settle_identity_notes(database_, notes, kUpdateLockWait);
  std::vector<KeyedRecord> changed;
  std::map<ReadingKey, IdentityMade> made;
  for (const NotedUpdate& update : settled.due) {
    const std::int64_t rowid = update.stored.rowid;
    KeyedRecord keyed{update.stored, keys_.occurrence(update.stored.record, rowid)};
    if (update.made_at_ms > 0)
      made[key_of(keyed)] = {update.made_at_ms, identity_hash(keyed.stored.record)};
    // Records not sent yet go later with the identity they have then.
    if (tail_ && rowid <= *tail_) changed.push_back(std::move(keyed));
  }
  note_identities_made(database_, made);
  for (const auto& [key, when] : made) made_[key] = when;
  RecordSending(*session_, made_, passed_over_, batch_limit_, stopping_).send(changed);
  clear_identity_notes(database_, settled.settled);
  updates_ = settled.kept;
}
