/*
 * Inserts readings in arrival order, from the caller of store and from a retry thread, and moves
 * unsaved ones to and from a text file. Both threads work through save_oldest, which takes the
 * spooled batch first and then the front of the queue. saving_ covers an insert, queue_mutex_ the
 * lists, the last error and hurry_; where both are needed saving_ comes first, and queue_mutex_ is
 * let go during the insert so that readings can still be added and counted. take_spool has to run
 * before the first insert to keep its readings ahead, and spool comes last because it keeps
 * saving_.
 */
#include "records/waiting_readings.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/diagnostics.h"
#include "records/store.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail_spool(const std::string& path, const std::string& what) {
  throw std::runtime_error("Could not write " + path + ": " + what);
}

// A write may take only part of the bytes, so each round goes on from done: when 4 of 10 are
// taken, the next asks for 6 from offset 4.
void write_all(int fd, const std::string& bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_spool(path, std::strerror(errno));
    done += static_cast<std::size_t>(n);
  }
}

// Syncs the folder so that a rename or removal inside it survives a power cut.
void sync_folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  // A bare file name has no parent path; its folder is the current one.
  const int fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Puts the bytes in place under path at once: written and synced under another name first.
void replace_file(const std::string& path, const std::string& bytes) {
  // Beside the target, so that the rename stays within one file system and swaps the whole file in
  // one step.
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail_spool(path, std::strerror(errno));
  try {
    write_all(fd, bytes, path);
    // Without this sync before the rename, a power cut could leave the final name on incomplete
    // content.
    if (::fsync(fd) != 0) fail_spool(path, std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    // Copied first, since unlink may change errno.
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    fail_spool(path, reason);
  }
  sync_folder_of(path);
}

// A missing file reads as empty, so spool builds a first file the same way as a longer one.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Afterwards a raw tab can only separate fields and a raw LF can only end a line, which split_line
// and parse_spool count on.
void append_escaped(std::string& line, const std::string& field) {
  for (const char c : field) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\r': line += "\\r"; break;
      case '\n': line += "\\n"; break;
      default: line += c;
    }
  }
}

// The fields of one line, unescaped; nothing when an escape is not one of ours.
std::optional<std::vector<std::string>> split_line(const std::string& line) {
  // One empty field to start with, so empty fields survive: "a", tab, tab, "b" gives three fields,
  // the middle one empty.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c != '\\') {
      fields.back() += c;
    } else if (++i < line.size() && std::strchr("\\trn", line[i]) != nullptr) {
      const char escaped = line[i];
      fields.back() += escaped == 't' ? '\t' : escaped == 'r' ? '\r' : escaped == 'n' ? '\n' : '\\';
    } else {
      // A backslash that ends the line, or stands before a letter such as x, rejects the whole
      // line.
      return std::nullopt;
    }
  }
  return fields;
}

void log_saved_later(std::size_t saved, std::size_t still_waiting) {
  log_info(Subsystem::Store, std::to_string(saved) + " waiting readings saved later; " +
                                 std::to_string(still_waiting) + " still wait");
}

}  // namespace

std::string spool_path(const std::string& database_path) {
  return database_path + ".unsaved.txt";
}

std::string spool_line(const Record& record) {
  std::string line;
  for (const std::string* field : {&record.employee_id, &record.name, &record.contact,
                                   &record.temp, &record.status, &record.time, &record.date}) {
    // Comparing addresses, not just testing for an empty line, keeps the tab after an empty
    // employee_id. Every line thus has six separators and splits into seven fields.
    if (!line.empty() || field != &record.employee_id) line += '\t';
    append_escaped(line, *field);
  }
  return line + '\n';
}

std::vector<Record> parse_spool(const std::string& text) {
  std::vector<Record> records;
  std::size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    ++number;
    const std::size_t end = text.find('\n', start);
    // spool_line ends each reading with LF, so a last line without one is incomplete. The throw
    // discards the records parsed so far, and the caller gets all or none.
    if (end == std::string::npos)
      throw std::runtime_error("line " + std::to_string(number) + " is cut short");
    const auto fields = split_line(text.substr(start, end - start));
    if (!fields || fields->size() != 7)
      throw std::runtime_error("line " + std::to_string(number) + " is not a reading");
    const auto& f = *fields;
    // The order must match both the list in spool_line and the members of Record.
    records.push_back(Record{f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    start = end + 1;
  }
  return records;
}

void WaitingReadings::set_report(SavedReport report) { report_ = std::move(report); }

// Spooled readings count towards the limit too: with a limit of 3, one spooled and two queued, the
// result is 0. Real tickets start at 1, so 0 is free to mean not kept.
std::uint64_t WaitingReadings::keep(const Record& record) {
  if (queue_.size() + spooled_.size() >= limit_) return 0;
  queue_.push_back({next_ticket_, record});
  return next_ticket_++;
}

// Locks queue_mutex_ itself, so callers must have released it first, as store and save_oldest do.
void WaitingReadings::failed(const std::string& error) {
  const std::lock_guard lock(queue_mutex_);
  last_error_ = error;
}

bool WaitingReadings::save_oldest(const std::string& path, std::vector<SavedLater>& saved) {
  std::unique_lock lock(queue_mutex_);
  if (!spooled_.empty()) {
    // The whole batch is one step. If it fails, spooled_ and its file both stay for the next try,
    // and nothing from queue_ gets ahead of it. These readings have no tickets, so none are added
    // to saved.
    const std::vector<Record> spooled = spooled_;
    lock.unlock();
    try {
      append_once(path, spooled);
    } catch (const StoreError& error) {
      failed(error.what());
      return false;
    }
    std::error_code ignored;
    fs::remove(spool_file_, ignored);
    sync_folder_of(spool_file_);
    lock.lock();
    spooled_.clear();
    return true;
  }
  if (queue_.empty()) return false;
  // Copied so that the insert can run unlocked. Other threads may append meanwhile, but only the
  // holder of saving_ removes, so the front is still this reading at pop_front.
  const Waiting oldest = queue_.front();
  lock.unlock();
  try {
    const std::int64_t rowid = insertion(path, oldest.record);
    saved.push_back({oldest.ticket, rowid});
  } catch (const StoreError& error) {
    failed(error.what());
    return false;
  }
  lock.lock();
  queue_.pop_front();
  return true;
}

StoreOutcome WaitingReadings::store(const std::string& path, const Record& record) {
  StoreOutcome outcome;
  std::unique_lock saving(saving_, std::try_to_lock);
  // With nothing in line, the only other insert is the retry's last one: wait for it.
  if (!saving.owns_lock() && count() == 0) saving.lock();
  std::unique_lock lock(queue_mutex_);
  // Both conditions are needed for a direct insert: an empty line so that no earlier reading is
  // overtaken, and saving_ so that no other insert is under way.
  if (saving.owns_lock() && line_empty()) {
    lock.unlock();
    try {
      outcome.rowid = insertion(path, record);
      outcome.saved = true;
      return outcome;
    } catch (const StoreError& error) {
      failed(error.what());
    }
    lock.lock();
    outcome.ticket = keep(record);
    outcome.error = last_error_;
    // Wakes the retry from its wait for a non-empty line; it still pauses kRetryEvery before
    // trying.
    retry_now_.notify_one();
    return outcome;
  }
  // Readings wait: this one goes last in line.
  outcome.ticket = keep(record);
  if (outcome.ticket == 0) {
    outcome.error = std::to_string(limit_) +
                    " readings already wait to be saved, so this one is not kept; last error: " +
                    last_error_;
    return outcome;
  }
  outcome.error = last_error_;
  if (!saving.owns_lock()) return outcome;  // the retry is saving them now
  lock.unlock();

  std::vector<SavedLater> saved;
  // The time is checked between inserts, so one begun just before the deadline runs to its end.
  const auto deadline = std::chrono::steady_clock::now() + kReaderBudget;
  bool last_saved = true;
  while (last_saved && std::chrono::steady_clock::now() < deadline)
    last_saved = save_oldest(path, saved);
  saving.unlock();
  const auto own = std::find_if(saved.begin(), saved.end(),
                                [&](const SavedLater& s) { return s.ticket == outcome.ticket; });
  // The caller learns of its own reading from the outcome, so the report leaves it out. With
  // tickets 5 and 6 waiting and 7 new, saving all three returns the rowid of 7 and reports 5 and
  // 6; if time runs out after 5, ticket 7 is returned and only 5 is reported.
  if (own != saved.end()) {
    outcome = StoreOutcome{true, own->rowid, 0, {}};
    saved.erase(own);
  }
  if (!saved.empty() && report_) report_(saved);
  lock.lock();
  if (!saved.empty()) log_saved_later(saved.size(), queue_.size() + spooled_.size());
  // Out of time rather than out of luck: the retry goes on at once.
  hurry_ = last_saved && !outcome.saved;
  if (!outcome.saved) outcome.error = hurry_ ? "earlier readings are being saved first" : last_error_;
  retry_now_.notify_one();
  return outcome;
}

void WaitingReadings::save_waiting(const std::string& path) {
  std::vector<SavedLater> saved;
  const std::size_t before = count();
  bool last_saved = true;
  while (last_saved) {
    // Taken anew for each step, so that store or spool can get in between two inserts.
    const std::lock_guard saving(saving_);
    last_saved = save_oldest(path, saved);
  }
  const std::size_t after = count();
  // Readings may join during the saving, so after can exceed before; the test keeps the unsigned
  // difference from wrapping.
  if (after < before) log_saved_later(before - after, after);
  if (after > 0)
    log_warning(Subsystem::Store, std::to_string(after) + " readings still wait to be saved: " +
                                      last_error());
  if (!saved.empty() && report_) report_(saved);
}

void WaitingReadings::start_retrying(const std::string& path, SavedReport report) {
  std::call_once(retrying_, [this, path, report] {
    // Set before the thread exists, because report_ is read without a lock. Later calls change
    // neither path nor report.
    set_report(report);
    std::thread([this, path] { retry_forever(path); }).detach();
  });
}

void WaitingReadings::retry_forever(const std::string& path) {
  for (;;) {
    {
      std::unique_lock lock(queue_mutex_);
      retry_now_.wait(lock, [this] { return !line_empty(); });
      // A plain notify does not cut this pause short; only hurry_ does. Clearing it below brings
      // back the usual pause for the next round.
      retry_now_.wait_for(lock, kRetryEvery, [this] { return hurry_; });
      hurry_ = false;
    }
    save_waiting(path);
  }
}

std::size_t WaitingReadings::take_spool(const std::string& database_path) {
  const std::string path = spool_path(database_path);
  std::error_code ignored;
  if (!fs::exists(path, ignored)) return 0;
  std::vector<Record> records;
  try {
    records = parse_spool(file_text(path));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cannot read " + path + ": " + error.what());
  }
  const std::lock_guard lock(queue_mutex_);
  // save_oldest removes this file once the batch is in.
  spool_file_ = path;
  spooled_ = std::move(records);
  return spooled_.size();
}

// Takes queue_mutex_, so code already holding it, like the end of store, adds the sizes itself.
std::size_t WaitingReadings::count() const {
  const std::lock_guard lock(queue_mutex_);
  return queue_.size() + spooled_.size();
}

std::string WaitingReadings::last_error() const {
  const std::lock_guard lock(queue_mutex_);
  return last_error_;
}

std::size_t WaitingReadings::spool(const std::string& database_path) {
  spooled_lock_ = std::unique_lock(saving_);  // for good: the process ends next
  const std::lock_guard lock(queue_mutex_);
  // Readings still in spooled_ are in the file already, so only the queue needs writing, and only
  // it is counted in the result.
  if (queue_.empty()) return 0;
  const std::string path = spool_path(database_path);
  // The file still holds the readings of the last run that are not saved yet, or lines this
  // start could not read: they stay first.
  std::string bytes = file_text(path);
  for (const Waiting& waiting : queue_) bytes += spool_line(waiting.record);
  replace_file(path, bytes);
  return queue_.size();
}

WaitingReadings& waiting_readings() {
  // Never destroyed: the retry thread waits on it until the process ends.
  static WaitingReadings& the_line = *new WaitingReadings;
  return the_line;
}
