/*
 * Sends stored records to a PostgreSQL site from one thread and marks the last one done. run
 * repeats try_round; send_round reads what waits, connects if needed, and passes each batch down
 * through send_split, send_batch and send_transaction before it sends identity updates. The mark
 * moves only once a part is committed or its single refused record is passed over, so after a
 * failure records go again rather than being missed. An exception ends the round: fail_round drops
 * the connection, and the next round asks the site what it holds.
 */
#include "site/forwarder/site_forwarder.h"

#include <algorithm>
#include <future>
#include <limits>
#include <set>

#include "common/diagnostics.h"
#include "common/record_notifier.h"
#include "records/store.h"
#include "site/pg_connection.h"
#include "site/site_sql.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// Records per transaction, and their texts' size: large enough for a fast catch-up, small
// enough that the station's memory stays a few tens of MB whatever the fields hold.
constexpr std::size_t kBatchRecords = 50'000;
constexpr std::size_t kBatchBytes = 8 << 20;
constexpr seconds kSafetyPoll{30};
constexpr seconds kFirstBackoff{1};
constexpr seconds kLongestBackoff{30};

// No value means nothing was sent yet, so that no rowid has to stand for it.
std::optional<std::int64_t> after(const SentMark& mark) {
  return mark.any ? std::optional(mark.rowid) : std::nullopt;
}

// The marked record as far as the mark names it: rowid, DATE and TIME.
StoredRecord marked_record(const SentMark& mark) {
  StoredRecord record;
  record.rowid = mark.rowid;
  record.record.date = mark.date;
  record.record.time = mark.time;
  return record;
}

std::string copy_text(std::span<const StoredRecord> records) {
  std::string data;
  for (const StoredRecord& stored : records) append_copy_line(data, stored);
  return data;
}

std::string record_name(const StoredRecord& stored) {
  return "record " + std::to_string(stored.rowid) + " (" + site_text(stored.record.date) + " " +
         site_text(stored.record.time) + ")";
}

}  // namespace

// The parameter database is moved from by the time keeper_ is built, so keeper_ takes the member.
SiteForwarder::SiteForwarder(std::string database, std::string conninfo, SiteStatusSink sink)
    : database_(std::move(database)),
      conninfo_(std::move(conninfo)),
      sink_(std::move(sink)),
      keeper_(database_) {}

// stopping_ is set before the notification, so that the woken thread sees it. keeper_ is destroyed
// after this join and so still writes the last mark.
SiteForwarder::~SiteForwarder() {
  stopping_ = true;
  notify_records_changed();
  if (thread_.joinable()) thread_.join();
}

// Call it once: assigning to a std::thread that is still running ends the program.
void SiteForwarder::start() { thread_ = std::thread([this] { run(); }); }

void SiteForwarder::publish(const SiteStatus& status) {
  if (published_ && status == status_) return;
  // Waiting going from 1200 to 700 reaches the sink but not the log; from 700 to 0 it is logged
  // too.
  const bool changed_state = !published_ || status.problem != status_.problem ||
                             status.warnings != status_.warnings ||
                             (status.waiting + status.updates == 0) !=
                                 (status_.waiting + status_.updates == 0);
  status_ = status;
  published_ = true;
  // The log gets changes of state, not every count.
  if (changed_state) {
    const std::string text = site_status_text(status);
    if (status.problem.empty() && status.warnings.empty())
      log_info(Subsystem::Site, text);
    else
      log_warning(Subsystem::Site, text);
  }
  if (sink_) sink_(status);
}

// The count of refused records is never reset, so that warning stays for the life of this object.
std::vector<std::string> SiteForwarder::warnings() const {
  std::vector<std::string> all;
  if (!plain_text_.empty()) all.push_back(plain_text_);
  if (passed_over_count_ > 1)
    all.push_back(std::to_string(passed_over_count_) +
                  " records were refused by the site server and not sent; the last: " +
                  passed_over_);
  else if (passed_over_count_ == 1)
    all.push_back(passed_over_);
  return all;
}

void SiteForwarder::run() {
  seconds backoff = kFirstBackoff;
  while (!stopping_) {
    // Taken before the round, so a record stored while the round runs ends the wait below at once.
    const std::uint64_t seen = records_change_count();
    if (const std::optional<std::string> problem = try_round()) {
      fail_round(*problem);
      pause(backoff);
      // Failures in a row wait 1, 2, 4, 8, 16 and then 30 seconds; one good round starts again at
      // 1.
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
  } catch (const SiteProgressError& error) {
    return "cannot use " + site_progress_path(database_) + ": " + error.what();
  } catch (const StoreError& error) {
    return "cannot read " + database_ + ": " + error.what();
  } catch (const std::exception& error) {
    return std::string(error.what());
  }
}

void SiteForwarder::fail_round(const std::string& problem) {
  // Without a connection the next round goes through connect, and so compares the mark with the
  // site again. mark_ is kept, as it may be ahead of the file.
  site_.reset();
  held_.reset();
  progress_open_ = false;
  SiteStatus failed = status_;
  failed.problem = problem;
  try {
    failed.waiting = count_after(database_, after(mark_ ? *mark_ : sent_mark(database_)));
    failed.updates = identity_notes(database_).size();
  } catch (const std::exception&) {
    // The counts stay as last known; the problem already says what failed.
  }
  failed.warnings = warnings();
  publish(failed);
}

SiteForwarder::Chunk SiteForwarder::chunk_of(std::vector<StoredRecord> records) {
  Chunk chunk{std::move(records), {}};
  // Built from chunk.records, as the parameter was moved from.
  chunk.copy_data = copy_text(chunk.records);
  return chunk;
}

// Static, with the path passed in, so that the background read touches no member of the forwarder.
SiteForwarder::Chunk SiteForwarder::read_chunk(const std::string& database,
                                               std::int64_t after_rowid) {
  return chunk_of(records_after(database, after_rowid, kBatchRecords, kBatchBytes));
}

SiteForwarder::Waiting SiteForwarder::what_waits() {
  if (!mark_) mark_ = sent_mark(database_);
  const SentMark mark = *mark_;
  RecordsAfterMark read = records_after_mark(database_, after(mark), kBatchRecords, kBatchBytes);
  if (mark.any) {
    const std::optional<StoredRecord>& record = read.at_mark;
    // The same rowid with another date or time means that the records file was replaced.
    if (!record || record->record.date != mark.date || record->record.time != mark.time) {
      log_warning(Subsystem::Site,
                  database_ + " is not the file sent so far; sending every record of it again");
      send_all_again(sent_server(database_));
      // The mark is empty now, so the second call skips these checks and the recursion ends there.
      return what_waits();
    }
    // Once a record at the largest rowid is sent, new records take free rowids below it.
    if (mark.rowid == std::numeric_limits<std::int64_t>::max() && mark.records >= 0 &&
        count_up_to(database_, mark.rowid) != static_cast<std::size_t>(mark.records)) {
      log_warning(Subsystem::Site, database_ + " has records added below the last one sent; "
                                               "sending every record of it again");
      send_all_again(sent_server(database_));
      return what_waits();
    }
  }
  return {mark, read.count, chunk_of(std::move(read.first))};
}

void SiteForwarder::send_all_again(const std::string& server) {
  // Must come first: a mark still being written would otherwise overwrite the fresh start.
  keeper_.forget();
  send_from_beginning(database_, server);
  mark_ = SentMark{};
}

void SiteForwarder::send_round() {
  if (!progress_open_) {
    const std::string reset = site_progress_opening(database_);
    if (!reset.empty()) {
      log_warning(Subsystem::Site, reset);
      // The file starts over, and so does what is sent.
      keeper_.forget();
      mark_.reset();
    }
    progress_open_ = true;
  }
  Waiting read = what_waits();
  // Read before sending. Only these notes are cleared at the end; one added meanwhile is left for
  // a later round.
  const std::vector<IdentityNote> notes = identity_notes(database_);
  if (!site_) {
    // What waits shows while connecting takes its time. Connecting asks the site what it
    // holds, so it happens even when nothing seems to wait.
    publish({read.count, notes.size(), status_.problem, warnings()});
    SentMark mark = read.mark;
    connect(mark);
    // connect may have moved mark_ back, which makes the first reading out of date.
    read = what_waits();
  }
  SentMark mark = read.mark;
  std::size_t waiting = read.count;
  if (waiting == 0 && notes.empty()) {
    publish({0, 0, {}, warnings()});
    return;
  }
  // Batch after batch until what was counted is sent; records stored meanwhile wake the
  // next round, as the change count moved on.
  Chunk chunk = std::move(read.first);
  // If sending throws, the destructor of this future waits for the read under way, so no read
  // outlives the round.
  std::future<Chunk> next;
  while (!chunk.records.empty() && !stopping_) {
    // Every record of this one is sent or passed over, so the next one starts after it.
    const bool more = waiting > chunk.records.size();
    if (more)
      next = std::async(std::launch::async, &SiteForwarder::read_chunk, database_,
                        chunk.records.back().rowid);
    send_split(chunk.records, chunk.copy_data, Storing::New, [&](Records done) {
      const StoredRecord& last = done.back();
      const std::int64_t before = mark.any ? mark.records : 0;
      const auto count = static_cast<std::int64_t>(done.size());
      // The count includes records passed over, as it is compared with a count of the local file.
      // A count of -1 means unknown and stays -1: 100 and 50 give 150, but -1 and 50 give -1.
      mark = {true, last.rowid, last.record.date, last.record.time,
              before < 0 ? -1 : before + count};
      // Set before keep, which may throw the failure of an earlier write; the next round then
      // still starts after these records.
      mark_ = mark;
      keeper_.keep(mark);
    });
    // Records stored since the count can make a batch larger than what is left; the minimum keeps
    // the unsigned value from wrapping.
    waiting -= std::min(waiting, chunk.records.size());
    publish({waiting, notes.size(), {}, warnings()});
    if (!more) break;
    // An exception from the background read is thrown here and ends the round like any other.
    chunk = next.get();
  }
  // After the new records, so that mark already covers those sent in this round.
  if (!notes.empty()) send_identity_updates(notes, mark);
  publish({waiting, 0, {}, warnings()});
}

void SiteForwarder::connect(SentMark& mark) {
  // Should a statement below throw, fail_round drops site_ again, so no half-prepared connection
  // is used for sending.
  site_ = std::make_unique<PgConnection>(conninfo_);
  site_->execute(kCreateIncoming);
  site_->execute(kQuickCommits);
  const std::string server = site_->query(kServerIdentity).text(0, 0);
  plain_text_ = site_->plain_text_warning();
  const std::string known = sent_server(database_);
  if (known.empty()) {
    name_sent_server(database_, server);
  } else if (known != server) {
    if (mark.any)
      log_warning(Subsystem::Site, "the records were sent to another server (" + known +
                                       "); sending every record to this one (" + server + ")");
    send_all_again(server);
    mark = {};
    return;
  }
  mark = mark_at_site(mark, server);
  // The first transaction then checks for this record before it stores anything.
  if (mark.any) held_ = marked_record(mark);
}

// All three values are asked together, since a rowid alone may belong to another record.
// PostgreSQL writes true as "t".
bool SiteForwarder::site_holds(const StoredRecord& record) {
  return site_
             ->query(kSiteHolds, {std::to_string(record.rowid), site_text(record.record.date),
                                  site_text(record.record.time)})
             .text(0, 0) == "t";
}

SentMark SiteForwarder::mark_at_site(const SentMark& mark, const std::string& server) {
  if (!mark.any || site_holds(marked_record(mark)))
    return mark;
  SentMark rewound;
  const PgResult highest = site_->query(kSiteHighestBelow, {std::to_string(mark.rowid)});
  std::optional<StoredRecord> held;
  // Say the mark is at 900 and the site names 700. If the local record 700 has the same date and
  // time there, sending resumes after 700; if not, or if the site names none, everything goes
  // again.
  if (!highest.is_null(0, 0)) held = record_by_rowid(database_, std::stoll(highest.text(0, 0)));
  if (held && site_holds(*held))
    rewound = {true, held->rowid, held->record.date, held->record.time,
               static_cast<std::int64_t>(count_up_to(database_, held->rowid))};
  log_warning(Subsystem::Site,
              "the site server holds fewer of these records than were sent (restored, or a "
              "copy of it?); sending again every record" +
                  (rewound.any ? " after " + record_name(*held) : std::string()));
  if (rewound.any) {
    // This writes the progress file directly, so the keeper must have finished with it.
    keeper_.forget();
    mark_sent(database_, rewound);
    mark_ = rewound;
  } else {
    send_all_again(server);
  }
  return rewound;
}

void SiteForwarder::send_batch(Records records, const std::string& copy_data, Storing storing) {
  // An identity update is on the server's disk before its note is cleared.
  if (storing == Storing::Again)
    return send_transaction(records, copy_data, kUpsertIncoming, Commit::Durable);
  try {
    send_transaction(records, copy_data, kInsertIncoming, Commit::Quick);
  } catch (const SiteError& error) {
    // Records can be at the site already when it committed them but the mark was not written, as
    // after a crash. They then go again by the statement that accepts existing rows.
    if (!error.duplicates_key()) throw;
    // PostgreSQL refuses further statements in a failed transaction until it is rolled back.
    site_->execute("ROLLBACK");
    send_transaction(records, copy_data, kUpsertIncoming, Commit::Quick);
  }
}

// A throw before COMMIT leaves the transaction open: the callers roll it back, or fail_round drops
// the connection.
void SiteForwarder::send_transaction(Records records, const std::string& copy_data,
                                     const char* store, Commit commit) {
  site_->execute("BEGIN");
  if (commit == Commit::Durable) site_->execute(kDurableCommit);
  // A site restored, or failed over to a copy that lags, while the station stayed connected.
  if (held_ && !site_holds(*held_))
    throw SiteError("the site server no longer holds " + record_name(*held_) +
                    ", which it took before; asking it what it holds");
  const std::size_t copied = site_->copy_in(kCopyIncoming, copy_data);
  const std::size_t stored = site_->execute(store);
  // Nothing is marked sent unless the server took every record.
  if (copied != records.size() || stored != records.size())
    throw SiteError("the site server took " + std::to_string(std::min(copied, stored)) + " of " +
                    std::to_string(records.size()) + " records; they are sent again");
  // If the connection breaks here, the site may have committed all the same. The mark stays
  // behind, and the records are settled as duplicates if they go again.
  site_->execute("COMMIT");
  // Only after COMMIT, so that held_ never names a record that was rolled back.
  held_ = records.back();
}

// With four records and the third refused, 1-2 are stored, 3-4 are refused, 3 alone is passed over
// and 4 is stored. sent hears of 1-2, 3 and 4 in that order, which the mark relies on, as it names
// the last record done.
void SiteForwarder::send_split(Records records, const std::string& copy_data, Storing storing,
                               const std::function<void(Records)>& sent) {
  if (records.empty()) return;
  try {
    send_batch(records, copy_data, storing);
  } catch (const SiteError& error) {
    if (!error.refuses_data()) throw;
    site_->execute("ROLLBACK");
    if (records.size() == 1) {
      pass_over(records.front(), error);
    } else {
      for (const Records half : {records.first(records.size() / 2),
                                 records.subspan(records.size() / 2)})
        send_split(half, copy_text(half), storing, sent);
      // The halves have reported their own parts; going on would count them twice.
      return;
    }
  }
  // Also reached for a record passed over, so the mark moves beyond it and it does not block the
  // rest. It stands outside the try, so what sent throws is not taken for a refusal.
  sent(records);
}

void SiteForwarder::pass_over(const StoredRecord& record, const SiteError& error) {
  passed_over_ = record_name(record) + " was refused by the site server and is not sent: " +
                 error.what();
  ++passed_over_count_;
  log_warning(Subsystem::Site, passed_over_);
}

void SiteForwarder::send_identity_updates(const std::vector<IdentityNote>& notes,
                                          const SentMark& mark) {
  // Records not sent yet go later with the identity they have then.
  std::set<std::int64_t> rowids;
  for (const IdentityNote& note : notes)
    if (mark.any && note.local_rowid <= mark.rowid) rowids.insert(note.local_rowid);
  std::vector<StoredRecord> changed;
  for (const std::int64_t rowid : rowids) {
    // A record no longer in the file is left out.
    if (auto record = record_by_rowid(database_, rowid)) changed.push_back(*record);
  }
  for (std::size_t at = 0; at < changed.size(); at += kBatchRecords) {
    const Records part =
        Records(changed).subspan(at, std::min(kBatchRecords, changed.size() - at));
    // Nothing to tell: these records lie at or below the mark already.
    send_split(part, copy_text(part), Storing::Again, [](Records) {});
  }
  // Reached only when every part was stored or passed over; a throw before it keeps the notes for
  // the next round. notes must not be empty, which send_round checks.
  clear_identity_notes(database_, notes.back().id);
}
