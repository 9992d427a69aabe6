#include "records/reading_spool.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/diagnostics.h"
#include "common/disk_sync.h"
#include "common/record_notifier.h"
#include "records/file_aside.h"
#include "records/store.h"

namespace fs = std::filesystem;

namespace {

// The whole file; throws when it cannot be read, so an unreadable file is never taken for
// an empty one.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.is_open() || in.bad()) throw std::runtime_error(std::strerror(errno));
  return text;
}

// The fields of one line, unescaped; nothing when an escape is not one of ours.
std::optional<std::vector<std::string>> split_line(const std::string& line) {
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
    if (!fields || fields->size() != 7)
      throw std::runtime_error("line " + std::to_string(number) + " is not a reading");
    const auto& f = *fields;
    records.push_back(Record{f[0], f[1], f[2], f[3], f[4], f[5], f[6]});
    start = end + 1;
  }
  return records;
}

std::size_t ReadingSpool::open(const std::string& database_path) {
  database_path_ = database_path;
  spool_path_ = spool_path(database_path);
  usable_ = false;
  unusable_reason_.clear();
  std::string problem;
  try {
    spooled_ = spool_opening(spool_path_);
    usable_ = true;
  } catch (const StoreError& error) {
    problem = "Cannot read " + spool_path_ + ": " + error.what();
    std::error_code failed;
    const std::string aside = moved_aside(spool_path_, failed);
    if (failed) {
      problem += "\nIt could not be set aside (" + failed.message() +
                 "), so new readings are kept in memory only.";
    } else {
      problem += "\nIt is kept as " + aside + "; the station starts a new one.";
      try {
        spooled_ = spool_opening(spool_path_);
        usable_ = true;
      } catch (const StoreError& again) {
        problem += "\nCannot create " + spool_path_ + ": " + again.what() +
                   "; new readings are kept in memory only.";
      }
    }
    unusable_reason_ = problem;
    log_error(Subsystem::Store, problem);
  }
  if (usable_) {
    try {
      take_text_spool();
    } catch (const std::exception& error) {
      log_error(Subsystem::Store, error.what());
      problem += (problem.empty() ? "" : "\n") + std::string(error.what());
    }
  }
  if (!problem.empty()) throw std::runtime_error(problem);
  return count();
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
    text = file_text(path);
    records = parse_text_spool(text);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error("Cannot read " + path + ": " + error.what());
  }
  if (spool_take_text(spool_path_, records, text)) spooled_ += records.size();
  // The text is remembered until its file is gone for good, so it is never taken twice.
  if (fs::remove(path, ignored) && sync_folder_of(path)) spool_forget_texts(spool_path_);
}

void ReadingSpool::failed(const std::string& error) {
  const std::lock_guard lock(error_mutex_);
  last_error_ = error;
}

std::string ReadingSpool::last_error() const {
  const std::lock_guard lock(error_mutex_);
  return last_error_;
}

bool ReadingSpool::append_held(std::vector<Record> extra, std::vector<std::int64_t>& ids) {
  if (!usable_) {
    failed(unusable_reason_);
    return false;
  }
  extra.insert(extra.begin(), held_.begin(), held_.end());
  if (extra.empty()) return true;
  try {
    ids = spool_append(spool_path_, extra);
  } catch (const StoreError& error) {
    failed(error.what());
    return false;
  }
  spooled_ += ids.size();
  held_.clear();
  return true;
}

StoreOutcome ReadingSpool::store(const Record& record) {
  StoreOutcome outcome;
  {
    const std::lock_guard lock(hold_mutex_);
    std::vector<std::int64_t> ids;
    if (append_held({record}, ids)) {
      outcome.spooled = true;
      outcome.ticket = ids.back();
    } else if (held_.size() < limit_) {
      held_.push_back(record);
      outcome.held = true;
      outcome.error = last_error();
    } else {
      outcome.error = std::to_string(limit_) +
                      " readings already wait to be saved, so this one is not kept; last error: " +
                      last_error();
    }
  }
  {
    const std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_one();
  return outcome;
}

void ReadingSpool::batch_committed(std::vector<MovedReading> moved) {
  spooled_ -= moved.size();
  notify_records_changed();
  if (listener_) listener_(MoveReport{std::move(moved), {}});
}

void ReadingSpool::move_waiting() {
  {
    const std::lock_guard lock(hold_mutex_);
    std::vector<std::int64_t> ids;
    append_held({}, ids);
  }
  if (!usable_) return;
  for (;;) {
    std::vector<MovedReading> moved;
    try {
      moved = spool_move(database_path_, spool_path_, kMoveBatch);
    } catch (const StoreError& error) {
      failed(error.what());
      log_counted(Level::Warning, Subsystem::Store,
                  "readings wait in " + spool_path_ + " to be saved: " + error.what());
      if (listener_) listener_(MoveReport{{}, error.what()});
      return;
    }
    const bool full_batch = moved.size() == static_cast<std::size_t>(kMoveBatch);
    if (!moved.empty()) batch_committed(std::move(moved));
    if (!full_batch) return;
  }
}

void ReadingSpool::start_writer(MoveListener listener) {
  std::call_once(writing_, [this, listener] {
    listener_ = listener;
    std::thread([this] { write_forever(); }).detach();
  });
}

void ReadingSpool::write_forever() {
  for (;;) {
    {
      std::unique_lock lock(wake_mutex_);
      wake_.wait_for(lock, kRetryEvery, [this] { return woken_; });
      woken_ = false;
    }
    if (count() > 0) move_waiting();
  }
}

std::size_t ReadingSpool::held() const {
  const std::lock_guard lock(hold_mutex_);
  return held_.size();
}

std::size_t ReadingSpool::count() const { return spooled_ + held(); }

std::size_t ReadingSpool::close() {
  const std::lock_guard lock(hold_mutex_);
  std::vector<std::int64_t> ids;
  append_held({}, ids);
  return held_.size();
}

ReadingSpool& reading_spool() {
  // Never destroyed: the writer thread waits on it until the process ends.
  static ReadingSpool& the_spool = *new ReadingSpool;
  return the_spool;
}
