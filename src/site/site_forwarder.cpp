/*
 * Runs a loop that moves records from the local file to the site in batches and follows up with
 * identity changes. Each round compares the stored mark with the file, connects if needed, sends
 * one batch, advances the mark and reports what still waits. A failure drops the connection and is
 * published as a problem, and the loop backs off. Apart from stopping_, the loop's changing state
 * is used by the forwarder's thread alone and needs no lock.
 */
#include "site/site_forwarder.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "common/diagnostics.h"
#include "common/record_notifier.h"
#include "records/site_progress.h"
#include "records/store.h"
#include "site/pg_connection.h"
#include "site/site_sql.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Records per transaction: large enough for a fast catch-up, small enough to stay a few MB.
constexpr std::size_t kBatchRecords = 20'000;
constexpr seconds kSafetyPoll{30};
constexpr seconds kFirstBackoff{1};
constexpr seconds kLongestBackoff{30};

std::string copy_data(const std::vector<StoredRecord>& records) {
  std::string data;
  for (const StoredRecord& stored : records) data += copy_line(stored);
  return data;
}

// One transaction: the records into the session's staging table, then into site_records.
void send_batch(PgConnection& site, const std::vector<StoredRecord>& records, const char* insert) {
  site.execute("BEGIN");
  site.copy_in(kCopyIncoming, copy_data(records));
  site.execute(insert);
  site.execute("COMMIT");
}

}  // namespace

SiteForwarder::SiteForwarder(std::string database, std::string conninfo, SiteStatusSink sink)
    : database_(std::move(database)), conninfo_(std::move(conninfo)), sink_(std::move(sink)) {}

// The flag is set before the wake-up, or the thread could wake, find it false and wait again. The
// join must finish before the members the thread uses go away, so a connection attempt in progress
// delays destruction.
SiteForwarder::~SiteForwarder() {
  stopping_ = true;
  notify_records_changed();
  if (thread_.joinable()) thread_.join();
}

void SiteForwarder::start() { thread_ = std::thread([this] { run(); }); }

// A count going from 500 to 300 reaches only the sink; from 300 to 0 it is logged too.
void SiteForwarder::publish(const SiteStatus& status) {
  if (published_ && status == status_) return;
  const bool changed_state = !published_ || status.problem != status_.problem ||
                             (status.waiting == 0) != (status_.waiting == 0);
  status_ = status;
  published_ = true;
  // The log gets changes of state, not every count.
  if (changed_state) {
    const std::string text = site_status_text(status);
    if (status.problem.empty())
      log_info(Subsystem::Site, text);
    else
      log_warning(Subsystem::Site, text);
  }
  if (sink_) sink_(status);
}

void SiteForwarder::run() {
  seconds backoff = kFirstBackoff;
  while (!stopping_) {
    // Read before the round, so that a commit made while the round runs still differs from seen
    // when the wait begins.
    const std::uint64_t seen = records_change_count();
    bool more = false;
    try {
      more = send_round();
      backoff = kFirstBackoff;
    } catch (const std::exception& error) {
      // The next round then opens a new connection and creates the staging table again.
      site_.reset();
      SiteStatus failed = status_;
      failed.problem = dynamic_cast<const StoreError*>(&error)
                           ? "cannot read " + database_ + ": " + error.what()
                           : error.what();
      try {
        failed.waiting = count_after(database_, sent_mark(database_).rowid);
      } catch (const std::exception&) {
        // The count stays as last known; the problem already says what failed.
      }
      publish(failed);
      wait_for_records_change(seen, backoff);
      // A new record does not cut the backoff short: the next try waits it out.
      backoff = std::min(backoff * 2, kLongestBackoff);
      continue;
    }
    if (!more && !stopping_) wait_for_records_change(seen, kSafetyPoll);
  }
}

bool SiteForwarder::send_round() {
  site_progress_creation(database_);
  SentMark mark = sent_mark(database_);
  // The mark carries the date and time of the last sent record as well as its rowid. If that row
  // is gone or differs, the file was replaced and its rowids say nothing about what the site has.
  // A rowid of 0 means nothing was sent yet.
  if (mark.rowid != 0) {
    const auto record = record_by_rowid(database_, mark.rowid);
    if (!record || record->record.date != mark.date || record->record.time != mark.time) {
      log_warning(Subsystem::Site, database_ + " is not the file sent so far; sending every "
                                               "record of it again");
      send_from_beginning(database_);
      // The local copy is reset too, so this same round already starts over.
      mark = {};
    }
  }
  std::size_t waiting = count_after(database_, mark.rowid);
  const bool notes = !identity_notes(database_).empty();
  // With nothing to send, no connection is opened, and an earlier problem is cleared.
  if (waiting == 0 && !notes) {
    publish({0, {}});
    return false;
  }
  if (!site_) {
    publish({waiting, status_.problem});  // what waits shows while connecting takes its time
    site_ = std::make_unique<PgConnection>(conninfo_);
    site_->execute(kCreateIncoming);
  }
  std::size_t sent = 0;
  if (waiting > 0) {
    const std::vector<StoredRecord> batch = records_after(database_, mark.rowid, kBatchRecords);
    if (!batch.empty()) {
      send_batch(*site_, batch, kInsertIncoming);
      const StoredRecord& last = batch.back();
      mark = {last.rowid, last.record.date, last.record.time};
      // Comes after the COMMIT in send_batch: a crash in between repeats the batch, while the
      // opposite order would skip it for good.
      mark_sent(database_, mark);
      sent = batch.size();
    }
  }
  // The mark has already moved, so notes on records of the batch just sent are included.
  if (notes) send_identity_updates(mark.rowid);
  // Records stored between the count and the read can make sent exceed waiting, and the unsigned
  // difference would wrap. With 45,000 waiting, a batch of 20,000 leaves 25,000 and the next round
  // follows at once.
  waiting = waiting > sent ? waiting - sent : 0;
  publish({waiting, {}});
  return waiting > 0;
}

void SiteForwarder::send_identity_updates(std::int64_t sent_up_to) {
  const std::vector<IdentityNote> notes = identity_notes(database_);
  if (notes.empty()) return;
  // Records not sent yet go later with the identity they have then.
  std::set<std::int64_t> rowids;
  // The set sends a record with several notes once.
  for (const IdentityNote& note : notes)
    if (note.local_rowid <= sent_up_to) rowids.insert(note.local_rowid);
  std::vector<StoredRecord> changed;
  for (const std::int64_t rowid : rowids) {
    if (auto record = record_by_rowid(database_, rowid)) changed.push_back(*record);
  }
  if (!changed.empty()) send_batch(*site_, changed, kUpsertIdentities);
  // Runs after the commit, so a failed send keeps the notes for the next round. The last id also
  // covers notes on records beyond sent_up_to, which need no update of their own.
  clear_identity_notes(database_, notes.back().id);
}
