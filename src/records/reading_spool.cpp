#include "records/reading_spool.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include <sqlite3.h>

#include "common/diagnostics.h"
#include "common/disk_sync.h"
#include "common/record_notifier.h"
#include "common/station_assert.h"
#include "common/whole_file.h"
#include "records/exit_reserve.h"
#include "records/file_aside.h"
#include "records/store.h"

namespace fs = std::filesystem;

namespace {

// The fields of one line, unescaped; nothing when an escape is not one of ours.
std::optional<std::vector<std::string>> split_line(const std::string& line) {
  // There is one field before any tab, so n unescaped tabs give n + 1 fields and a reading's seven
  // need exactly six.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else if (++i < line.size() && std::strchr("\\trn", line[i]) != nullptr) {
      // i now stands on the character after the backslash, so the loop's own ++i steps past the
      // pair.
      const char escaped = line[i];
      fields.back() += escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : '\\';
    } else {
      // An unknown escape, or a backslash that ends the line, rejects the whole line.
      return std::nullopt;
    }
  }
  return fields;
}

}  // namespace

std::string spool_path(const std::string& database_path) { return database_path + ".spool"; }

std::string text_spool_path(const std::string& database_path) {
  return database_path + ".unsaved.txt";
}

std::vector<Record> parse_text_spool(const std::string& text) {
  std::vector<Record> records;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      throw std::runtime_error("line " + std::to_string(number) + " is cut short");
    const auto fields = split_line(text.substr(start, end - start));
    if (!fields || fields->size() != std::size(kRecordFields))
      throw std::runtime_error("line " + std::to_string(number) + " is not a reading");
    Record& record = records.emplace_back();
    for (std::size_t i = 0; i < fields->size(); ++i)
      record.*kRecordFields[i].text = std::move((*fields)[i]);
    start = end + 1;
  }
  return records;
}

std::vector<std::string> spools_set_aside(const std::string& database_path) {
  const fs::path spool = spool_path(database_path);
  const std::string prefix = spool.filename().string() + ".unreadable-";
  std::vector<std::string> found;
  std::error_code error;
  // A bare file name has no parent path, and the iterator needs a folder to open.
  const fs::path folder = spool.has_parent_path() ? spool.parent_path() : fs::path(".");
  // A folder that cannot be opened gives the end iterator here, and so an empty list.
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    // SQLite names a rollback journal after its database plus "-journal"; such a file is not a
    // spool itself.
    if (name.starts_with(prefix) && !name.ends_with("-journal"))
      found.push_back((spool.parent_path() / name).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::size_t ReadingSpool::open(const std::string& database_path) {
  std::string problem;
  {
    const std::lock_guard lock(file_mutex_);
    database_path_ = database_path;
    spool_path_ = spool_path(database_path);
    problem = open_and_take_text();
    assert_state();
  }
  // Never forgotten: each start names them until the operator has recovered them.
  for (const std::string& aside : spools_set_aside(database_path))
    log_warning(Subsystem::Store, "a spool set aside as damaged still holds its readings: " +
                                      aside + " (the operating guide says how to recover them)");
  if (!problem.empty()) throw std::runtime_error(problem);
  return count();
}

std::string ReadingSpool::open_and_take_text() {
  std::string problem = open_spool_file();
  if (!usable_) return problem;
  try {
    take_exit_room();
  } catch (const std::runtime_error& error) {
    // Older than any reading to come, as the text's below.
    usable_ = false;
    unusable_reason_ = "Cannot take the readings of " + exit_reserve_path(database_path_) +
                       " into " + spool_path_ + ": " + error.what();
    log_counted(Level::Error, Subsystem::Store, unusable_reason_);
    return problem + (problem.empty() ? "" : "\n") + unusable_reason_;
  }
  try {
    take_text_spool();
  } catch (const StoreError& error) {
    // The text's readings are older than any to come, so none goes into the spool before
    // them: the spool waits, new readings are held, and the writer tries again.
    usable_ = false;
    unusable_reason_ = "Cannot take the readings of " + text_spool_path(database_path_) + " into " +
                       spool_path_ + ": " + error.what();
    log_counted(Level::Error, Subsystem::Store, unusable_reason_);
    problem += (problem.empty() ? "" : "\n") + unusable_reason_;
  } catch (const std::runtime_error& error) {
    log_error(Subsystem::Store, error.what());
    problem += (problem.empty() ? "" : "\n") + std::string(error.what());
  }
  return problem;
}

std::string ReadingSpool::open_spool_file() {
  try {
    spooled_ = spool_open(spool_path_, ids_issued_);
    left_by_last_run(spooled_);
    usable_ = true;
    return {};
  } catch (const StoreError& error) {
    usable_ = false;
    unusable_reason_ = "Cannot read " + spool_path_ + ": " + error.what();
    std::string problem = unusable_reason_;
    if (!is_damage(error)) {
      // Busy, not readable for now, or failing on the disk: the file and its readings stay.
      problem +=
          "\nIt is kept as it is; new readings are kept in memory until it can be "
          "read again, and the station keeps trying.";
      log_counted(Level::Error, Subsystem::Store, problem);
      return problem;
    }
    std::error_code failed;
    const std::string aside = moved_aside(spool_path_, failed);
    if (failed) {
      problem += "\nIt could not be set aside (" + failed.message() +
                 "), so new readings are kept in memory only.";
      log_counted(Level::Error, Subsystem::Store, problem);
      return problem;
    }
    problem += "\nIt is kept as " + aside + "; the station starts a new one.";
    try {
      spooled_ = spool_open(spool_path_, ids_issued_);
      left_by_last_run(spooled_);
      usable_ = true;
    } catch (const StoreError& again) {
      unusable_reason_ = "Cannot create " + spool_path_ + ": " + again.what();
      problem += "\n" + unusable_reason_ + "; new readings are kept in memory only.";
    }
    log_error(Subsystem::Store, problem);
    return problem;
  }
}

void ReadingSpool::take_exit_room() {
  const std::string path = exit_reserve_path(database_path_);
  const std::string text = exit_room_text(path);
  if (!text.empty()) {
    const std::vector<Record> records = parse_text_spool(text);
    // Taken once: the spool remembers the text until the text file of take_text_spool is gone.
    if (spool_take_text(spool_path_, records, text)) {
      spooled_ += records.size();
      left_by_last_run(spooled_);
      log_info(Subsystem::Store, std::to_string(records.size()) +
                                     " readings held at the last run's end taken from " + path);
    }
    clear_exit_room(path);
  }
  try {
    reserve_exit_room(path);
  } catch (const std::runtime_error& error) {
    log_warning(Subsystem::Store,
                std::string("no room is kept for readings held at the end: ") + error.what());
  }
}

void ReadingSpool::take_text_spool() {
  const std::string path = text_spool_path(database_path_);
  std::error_code ignored;
  if (!fs::exists(path, ignored)) {
    spool_forget_texts(spool_path_);
    return;
  }
  std::string text;
  std::vector<Record> records;
  try {
    text = read_whole_file(path);
    records = parse_text_spool(text);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cannot read " + path + ": " + error.what());
  }
  if (spool_take_text(spool_path_, records, text)) {
    spooled_ += records.size();
    left_by_last_run(spooled_);
  }
  // The text is remembered until its file is gone for good, so it is never taken twice.
  if (fs::remove(path, ignored) && sync_folder_of(path)) spool_forget_texts(spool_path_);
}

void ReadingSpool::failed(const std::string& error) {
  // This runs both with hold_mutex_ held (append_held) and without it (move_waiting). Nothing else
  // is locked inside, so the order stays hold_mutex_, then error_mutex_.
  const std::lock_guard lock(error_mutex_);
  last_error_ = error;
}

std::string ReadingSpool::last_error() const {
  const std::lock_guard lock(error_mutex_);
  return last_error_;
}

std::vector<std::int64_t> ReadingSpool::straight_into_database(const std::vector<Record>& records) {
  // Only while the spool holds none, so that they go in after every earlier one.
  if (!usable_ || spooled_ > 0 || database_path_.empty() || database_to_make_) return {};
  try {
    return database_append(database_path_, records);
  } catch (const StoreError&) {
    // Busy, full or missing: the spool takes them, and its move meets the cause and tells it.
    return {};
  }
}

std::optional<StoreError> ReadingSpool::save_held(std::vector<std::int64_t>& written,
                                                  std::vector<SavedReading>& saved) {
  for (;;) {
    std::vector<Record> records;
    {
      const std::lock_guard lock(hold_mutex_);
      const std::size_t take = std::min(held_.size(), static_cast<std::size_t>(kMoveBatch));
      if (take == 0) return std::nullopt;
      records.reserve(take);
      for (std::size_t i = 0; i < take; ++i) records.push_back(held_[i].record);
    }
    if (const std::vector<std::int64_t> rowids = straight_into_database(records); !rowids.empty()) {
      station_assert(rowids.size() == records.size());
      const std::lock_guard lock(hold_mutex_);
      station_assert(rowids.size() <= held_.size());
      // Only the holder of file_mutex_ takes from the front, so these are the ones saved.
      for (std::size_t i = 0; i < rowids.size(); ++i) {
        written.push_back(held_.front().ticket);
        saved.push_back({held_.front().ticket, rowids[i], std::move(records[i])});
        held_.pop_front();
      }
      append_error_.clear();
      continue;
    }
    std::optional<StoreError> problem;
    std::vector<std::int64_t> ids;
    if (!usable_) {
      problem = StoreError(unusable_reason_, SQLITE_CANTOPEN);
    } else {
      try {
        ids = spool_append(spool_path_, records);
        station_assert(ids.size() == records.size());
        // Ids grow with every append and are never given again, a new spool's included.
        station_assert(ids.front() > ids_issued_);
      } catch (const StoreError& error) {
        problem = error;
        // Opened afresh before the next append, which sets a damaged spool aside.
        if (is_damage(error)) {
          usable_ = false;
          unusable_reason_ = error.what();
        }
      }
    }
    if (problem) {
      failed(problem->what());
      const std::lock_guard lock(hold_mutex_);
      append_error_ = problem->what();
      return problem;
    }
    ids_issued_ = std::max(ids_issued_, ids.back());
    const std::lock_guard lock(hold_mutex_);
    station_assert(ids.size() <= held_.size());
    for (const std::int64_t id : ids) {
      // Now in the spool and no longer in memory: one ticket for each spool id.
      const bool new_id = held_tickets_.emplace(id, held_.front().ticket).second;
      station_assert(new_id);
      written.push_back(held_.front().ticket);
      held_.pop_front();
    }
    spooled_ += ids.size();
    append_error_.clear();
  }
}

bool ReadingSpool::save_waiting() {
  MoveReport report;
  return save_waiting(report);
}

bool ReadingSpool::save_waiting(MoveReport& report) {
  std::string reopened;
  std::optional<StoreError> problem;
  {
    const std::lock_guard lock(file_mutex_);
    if (!usable_ && !spool_path_.empty()) reopened = open_and_take_text();
    problem = save_held(report.written, report.moved);
    assert_state();
    if (!report.moved.empty()) notify_records_changed();
    // Told before a move of them can be: under the lock that the appends take.
    if (!report.written.empty() && listener_) listener_(report);
  }
  // A spool set aside now is told; one still unreadable shows on the rows held meanwhile.
  if (!reopened.empty() && usable_ && listener_) listener_(MoveReport{{}, reopened});
  if (!problem) return true;
  log_counted(Level::Error, Subsystem::Store,
              "readings wait in memory to be written to " + spool_path_ + ": " + problem->what());
  if (listener_) listener_(MoveReport{{}, problem->what()});
  return false;
}

StoreOutcome ReadingSpool::store(const Record& record) {
  // A spool that works again takes the held ones before the limit turns this one away.
  if (!writer_runs_ && held() >= limit_) save_waiting();
  StoreOutcome outcome;
  {
    const std::lock_guard lock(hold_mutex_);
    if (held_.size() >= limit_) {
      outcome.error = std::to_string(limit_) +
                      " readings already wait to be saved, so this one is not kept; last error: " +
                      last_error();
      return outcome;
    }
    outcome.ticket = next_held_ticket_++;
    held_.push_back({record, outcome.ticket});
    outcome.held = true;
    outcome.error = append_error_;
  }
  if (!writer_runs_) {
    if (MoveReport report; save_waiting(report)) {
      StoreOutcome saved{true, false, outcome.ticket, {}};
      for (const SavedReading& reading : report.moved)
        if (reading.ticket == outcome.ticket) saved.rowid = reading.rowid;
      return saved;
    }
    outcome.error = last_error();
    return outcome;
  }
  {
    const std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_one();
  return outcome;
}

void ReadingSpool::batch_committed(const std::vector<MovedReading>& moved) {
  // The moved readings left the spool in the transaction that put them in the database.
  station_assert(moved.size() <= spooled_);
  std::vector<SavedReading> saved;
  {
    const std::lock_guard lock(hold_mutex_);
    for (const MovedReading& m : moved) {
      const bool from_last_run = last_run_left_ > 0;
      if (from_last_run) --last_run_left_;
      const auto held = held_tickets_.find(m.spool_id);
      if (held == held_tickets_.end()) {
        saved.push_back({m.spool_id, m.rowid, m.record, from_last_run});
        continue;
      }
      saved.push_back({held->second, m.rowid, m.record});
      held_tickets_.erase(held);
    }
  }
  spooled_ -= moved.size();
  notify_records_changed();
  if (listener_) listener_(MoveReport{std::move(saved), {}});
}

bool ReadingSpool::tell_failure(const StoreError& error) {
  const auto now = std::chrono::steady_clock::now();
  if (!is_busy(error)) {
    // Another kind of failure is told at once and ends the busy spell; a later busy one starts its
    // wait afresh.
    busy_since_.reset();
  } else {
    if (!busy_since_) busy_since_ = now;
    // If moves are busy from second 0, a try at 3 s stays quiet and one at 6 s is told. Telling
    // does not clear busy_since_, so further busy failures are told too until a move succeeds.
    if (now - *busy_since_ < kBusyPatience) return false;
  }
  log_counted(Level::Warning, Subsystem::Store,
              "readings wait in " + spool_path_ + " to be saved: " + error.what());
  if (listener_) listener_(MoveReport{{}, error.what()});
  return true;
}

void ReadingSpool::make_database_later() { database_to_make_ = true; }

bool ReadingSpool::database_made() {
  if (!database_to_make_) return true;
  try {
    create_database(database_path_);
  } catch (const StoreError& error) {
    const StoreError told("Cannot create " + database_path_ + ": " + error.what(), error.code());
    failed(told.what());
    tell_failure(told);
    return false;
  }
  database_to_make_ = false;
  log_info(Subsystem::Store, "database " + database_path_ + " created");
  return true;
}

bool ReadingSpool::move_waiting() {
  append_failing_ = !save_waiting();
  if (!usable_ || !database_made()) return true;
  for (;;) {
    // Saved straight, or moved: the files' locks are not taken for nothing.
    if (spooled_ == 0) return append_failing_;
    std::vector<MovedReading> moved;
    try {
      moved = spool_move(database_path_, spool_path_, kMoveBatch);
    } catch (const StoreError& error) {
      failed(error.what());
      tell_failure(error);
      return true;
    }
    busy_since_.reset();
    station_assert(moved.size() <= static_cast<std::size_t>(kMoveBatch));
    const bool full_batch = moved.size() == static_cast<std::size_t>(kMoveBatch);
    if (!moved.empty()) batch_committed(moved);
    if (!full_batch) return append_failing_;
    // At close the rest waits in the spool for the next start.
    if (stopping_) return false;
    // Readings that came during a long move are in the spool before the next one.
    if (!append_failing_) append_failing_ = !save_waiting();
  }
}

void ReadingSpool::start_writer(MoveListener listener) {
  std::call_once(writing_, [this, listener] {
    listener_ = listener;
    {
      const std::lock_guard lock(wake_mutex_);
      woken_ = true;  // a first look, for what the start could not open or move
    }
    writer_runs_ = true;
    writer_ = std::thread([this] { write_until_stopped(); });
  });
}

void ReadingSpool::stop_writer() {
  if (!writer_.joinable()) return;
  {
    const std::lock_guard lock(wake_mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  writer_.join();
  writer_runs_ = false;
}

// The thread uses this object's members, and destroying a joinable std::thread would end the
// program.
ReadingSpool::~ReadingSpool() { stop_writer(); }

void ReadingSpool::write_until_stopped() {
  using Clock = std::chrono::steady_clock;
  bool retry_due = false;
  Clock::time_point retry_at;
  std::chrono::milliseconds pause = kFirstRetry;
  for (;;) {
    {
      // Asleep until a reading comes, a retry is due or the station stops: an idle station
      // stays idle.
      std::unique_lock lock(wake_mutex_);
      const auto awake = [this] { return woken_ || stopping_; };
      if (retry_due)
        wake_.wait_until(lock, retry_at, awake);
      else
        wake_.wait(lock, awake);
      if (stopping_) break;
      woken_ = false;
    }
    // While appending fails (a full disk, a spool held), a new reading waits in memory for
    // the retry rather than start one per reading.
    if (retry_due && append_failing_ && Clock::now() < retry_at) continue;
    retry_due = has_work() && move_waiting();
    if (!retry_due) {
      pause = kFirstRetry;
      continue;
    }
    retry_at = Clock::now() + pause;
    pause = std::min(pause * 2, kRetryEvery);
  }
}

std::size_t ReadingSpool::held() const {
  const std::lock_guard lock(hold_mutex_);
  return held_.size();
}

// Both under one lock: a reading moving from memory into the spool is never counted as gone.
std::size_t ReadingSpool::count() const {
  const std::lock_guard lock(hold_mutex_);
  return spooled_ + held_.size();
}

void ReadingSpool::left_by_last_run(std::size_t spooled) {
  const std::lock_guard lock(hold_mutex_);
  last_run_left_ = spooled;
}

std::size_t ReadingSpool::last_run_waiting() const {
  const std::lock_guard lock(hold_mutex_);
  return last_run_left_;
}

bool ReadingSpool::has_work() const {
  const std::lock_guard lock(hold_mutex_);
  return spooled_ > 0 || !held_.empty() || (!usable_ && !spool_path_.empty()) || database_to_make_;
}

void ReadingSpool::assert_state() const {
  station_assert(!usable_ || !spool_path_.empty());  // closed is never usable
  station_assert(usable_ || !unusable_reason_.empty());
  const std::lock_guard lock(hold_mutex_);
  station_assert(held_.size() <= limit_);
  // In arrival order, and each ticket given once.
  station_assert(held_.empty() || (held_.front().ticket <= held_.back().ticket &&
                                   held_.back().ticket < next_held_ticket_));
}

std::vector<Record> ReadingSpool::records_held() const {
  std::vector<Record> records;
  for (const HeldReading& held : held_) records.push_back(held.record);
  return records;
}

std::vector<Record> ReadingSpool::held_records() const {
  const std::lock_guard lock(hold_mutex_);
  return records_held();
}

bool ReadingSpool::keep_held_readings() {
  // The writer may not have come to the newest ones yet: appended now, or kept at close.
  if (held() == 0 || save_waiting()) return true;
  if (database_path_.empty()) return false;
  try {
    return fit_exit_room(exit_reserve_path(database_path_), held_records());
  } catch (const std::runtime_error& error) {
    failed(error.what());
    return false;
  }
}

std::size_t ReadingSpool::close() {
  if (save_waiting() || database_path_.empty()) return held();
  const std::lock_guard lock(file_mutex_);
  const std::vector<Record> records = held_records();
  if (records.empty()) return 0;
  const std::string path = exit_reserve_path(database_path_);
  try {
    write_exit_room(path, records);
  } catch (const std::runtime_error& error) {
    failed(error.what());
    return held();
  }
  log_warning(Subsystem::Store, std::to_string(records.size()) +
                                    " readings held in memory kept in " + path +
                                    "; the next start saves them first");
  const std::lock_guard hold(hold_mutex_);
  // Only the holder of file_mutex_ takes from the front, so these are the ones kept.
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(records.size()));
  return held_.size();
}
