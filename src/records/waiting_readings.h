#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/record.h"

// Readings whose insert failed (file locked past the wait, disk full, file replaced), kept in
// arrival order and inserted later, once the file takes writes again: before the next
// reading's own insert, and every few seconds while any wait. Only a committed insert counts
// as saved, so no reading is inserted twice. What still waits when the station closes goes
// to a plain file beside the database (see spool_path), which the next start inserts first.

inline constexpr std::size_t kMaxWaitingReadings = 100'000;
inline constexpr std::chrono::seconds kRetryEvery{3};

// A waiting reading that has been saved: the ticket its row was listed with, and its rowid.
struct SavedLater {
  std::uint64_t ticket;
  std::int64_t rowid;
};
using SavedReport = std::function<void(const std::vector<SavedLater>&)>;

// What became of one new reading.
struct StoreOutcome {
  bool saved = false;
  std::int64_t rowid = 0;     // when saved
  std::uint64_t ticket = 0;   // when it waits to be saved; 0 when it was not kept
  std::string error;          // why it is not saved yet
};

class WaitingReadings {
 public:
  explicit WaitingReadings(std::size_t limit = kMaxWaitingReadings) : limit_(limit) {}

  // Told, on the thread that saved them, of waiting readings saved later. Set before any
  // other thread uses the line.
  void set_report(SavedReport report);

  // Reader thread: stores the new reading after any that wait, in order. It never waits for
  // another thread's insert of a waiting reading, and it stops saving earlier ones after
  // kReaderBudget, leaving the rest to the retry. Past the limit a new reading is not kept.
  StoreOutcome store(const std::string& path, const Record& record);

  // Inserts waiting readings oldest first until one fails or none is left.
  void save_waiting(const std::string& path);

  // Runs save_waiting every kRetryEvery while any reading waits, on a thread of its own
  // that lives as long as the process, and sets the report first; once, however often it
  // is called.
  void start_retrying(const std::string& path, SavedReport report);

  // Start-up: the readings the last run left in the spool file wait first, before any new
  // one, and are inserted together in one transaction; the file goes once they are saved.
  // How many it holds (0 without a file); throws std::runtime_error when it is unreadable,
  // leaving it as it is.
  std::size_t take_spool(const std::string& database_path);

  std::size_t count() const;
  // The engine's text of the last failed insert.
  std::string last_error() const;

  // At close: waits for an insert under way, then writes what waits to the spool file,
  // after whatever the file already holds. No insert runs afterwards, since the process
  // ends next. Returns how many readings were written; throws std::runtime_error when the
  // file cannot be written.
  std::size_t spool(const std::string& database_path);

  static constexpr std::chrono::milliseconds kReaderBudget{1000};

 private:
  struct Waiting {
    std::uint64_t ticket;
    Record record;
  };

  // With saving_ held: inserts the oldest in line; false when none waits or it failed.
  bool save_oldest(const std::string& path, std::vector<SavedLater>& saved);
  // With queue_mutex_ held.
  bool line_empty() const { return queue_.empty() && spooled_.empty(); }
  // With queue_mutex_ held: the new reading's ticket, 0 past the limit.
  std::uint64_t keep(const Record& record);
  void failed(const std::string& error);
  [[noreturn]] void retry_forever(const std::string& path);

  const std::size_t limit_;
  SavedReport report_;
  std::string spool_file_;     // holds spooled_ until they are saved
  std::vector<Record> spooled_;
  std::mutex saving_;          // held by the one thread inserting
  std::unique_lock<std::mutex> spooled_lock_;  // holds saving_ for good once spooled
  mutable std::mutex queue_mutex_;
  std::condition_variable retry_now_;
  bool hurry_ = false;
  std::deque<Waiting> queue_;
  std::uint64_t next_ticket_ = 1;
  std::string last_error_;
  std::once_flag retrying_;
};

// The station's own line of waiting readings.
WaitingReadings& waiting_readings();

// "<database>.unsaved.txt": one reading a line, its seven fields in table order separated by
// tabs, with backslash, tab, CR and LF written as \\, \t, \r and \n; UTF-8.
std::string spool_path(const std::string& database_path);
std::string spool_line(const Record& record);
// The readings of the spool file's text, in order; throws std::runtime_error naming the
// first line that is not a reading.
std::vector<Record> parse_spool(const std::string& text);
