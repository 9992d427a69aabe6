#pragma once
#include <atomic>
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
#include "records/spool_store.h"

// Every reading is written to the spool beside the database the moment it arrives (the
// reader's only disk work for it), and one writer thread moves the spool's readings into the
// database in arrival order. The reader never waits on the database, and a kill, a crash or
// a power cut loses nothing the station has listed: the next start moves what the spool
// holds. Only a reading the spool itself does not take (disk full, spool damaged) is held in
// memory, at most kMaxHeldReadings of them, and offered to the spool again before the next
// one and by the writer.

inline constexpr std::size_t kMaxHeldReadings = 100'000;
inline constexpr std::chrono::seconds kRetryEvery{3};
// Readings moved into the database in one transaction at most.
inline constexpr int kMoveBatch = 500;

// What became of one new reading.
struct StoreOutcome {
  bool spooled = false;
  bool held = false;        // else kept in memory, when there was room
  std::int64_t ticket = 0;  // its spool id, when spooled
  std::string error;        // why it is not in the spool
};

// What the writer did: the readings one transaction moved, or why it moved none.
struct MoveReport {
  std::vector<MovedReading> moved;
  std::string error;
};
using MoveListener = std::function<void(const MoveReport&)>;

class ReadingSpool {
 public:
  explicit ReadingSpool(std::size_t limit = kMaxHeldReadings) : limit_(limit) {}

  // Start-up, before any reading: opens the spool beside the database and takes into it the
  // readings an earlier version left in its text file, then removes that file. Returns how
  // many readings wait to be moved. A spool that cannot be read is never written: it is set
  // aside under another name and a new one is started, and std::runtime_error tells what
  // happened (the spool is usable afterwards when the new one could be made).
  std::size_t open(const std::string& database_path);

  // Reader thread: the reading in the spool, after any held in memory.
  StoreOutcome store(const Record& record);

  // Moves everything the spool holds into the database, one batch a transaction, until it is
  // empty or a move fails; each committed batch and each failure goes to the listener.
  void move_waiting();

  // Runs move_waiting on a thread of its own, at once after each new reading and every
  // kRetryEvery while readings wait; it lives as long as the process. Once, however often
  // called; the listener is set first.
  void start_writer(MoveListener listener);

  // Readings not in the database yet: spooled and held.
  std::size_t count() const;
  std::size_t held() const;
  std::string last_error() const;

  // At close: held readings offered to the spool one last time; returns how many are lost.
  std::size_t close();

 private:
  // With hold_mutex_ held: appends the held readings and then extra; false when the spool
  // did not take them.
  bool append_held(std::vector<Record> extra, std::vector<std::int64_t>& ids);
  void take_text_spool();
  void failed(const std::string& error);
  // The one place the writer's committed batches are told.
  void batch_committed(std::vector<MovedReading> moved);
  [[noreturn]] void write_forever();

  const std::size_t limit_;
  std::string database_path_;
  std::string spool_path_;
  bool usable_ = false;  // the spool opened; never written otherwise
  std::string unusable_reason_ = "the spool is not open";
  MoveListener listener_;

  mutable std::mutex hold_mutex_;
  std::deque<Record> held_;
  std::atomic<std::size_t> spooled_{0};

  mutable std::mutex error_mutex_;
  std::string last_error_;

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  std::once_flag writing_;
};

// The station's own spool.
ReadingSpool& reading_spool();

// "<database>.spool".
std::string spool_path(const std::string& database_path);
// "<database>.unsaved.txt", left by earlier versions: one reading a line, its seven fields in
// table order separated by tabs, with backslash, tab, CR and LF written as \\, \t, \r and \n.
std::string text_spool_path(const std::string& database_path);
// The readings of such a file's text, in order; throws std::runtime_error naming the first
// line that is not a reading.
std::vector<Record> parse_text_spool(const std::string& text);
