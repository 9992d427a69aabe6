#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/reading_sink.h"
#include "common/record.h"
#include "common/thread_safety.h"
#include "records/spool_store.h"

// Every reading is handed to the writer thread the moment it arrives, which saves it at once:
// straight into the database while the spool beside it holds none, else (the database busy,
// full or missing) into the spool, whose readings it later moves into the database in arrival
// order. The reader only queues it in memory, so nothing the disk, the writer, the database or
// another program does makes the reader wait while the next reading comes in, to be dropped by
// the input discard after this one. A kill, a crash or a power cut loses nothing that reached
// either file: the next start moves what the spool holds. At most kMaxHeldReadings readings wait in
// memory (the spool full, busy or damaged); the writer takes them in order, kMoveBatch at a
// time. A spool is set aside only when it is damaged; one that is only busy, not readable for
// now or failing on the disk is kept and tried again.
//
// The spool file's states, and the calls that move it from one to the next (usable_ tells
// usable from the rest; held_ keeps the readings meanwhile in every state):
//
//   closed ──open: open_spool_file──▶ usable ◀──save_waiting: open_and_take_text──┐
//     │                                 │                                         │
//     │ open_spool_file: busy,          │ save_held: an append finds it damaged;  │
//     │ not readable now, failing       │ open_and_take_text: the exit room's or  │
//     │ on the disk                     ▼ the old text file's readings not taken  │
//     └──────────────────────────────▶ held ──────────────────────────────────────┘
//
//   damaged at open_spool_file ──moved_aside──▶ set aside ──spool_open──▶ usable
//                                  (failed: held)      (a new one cannot be made: held)
//
// closed: no spool_path_ yet; usable: appends go to the file; held: the file is not
// written, readings wait in memory (at most limit_) and every save_waiting opens it again;
// set aside: the damaged file renamed "<spool>.unreadable-<time>" and never written, a new
// spool started in its place.
//
// Lock order: file_mutex_, then hold_mutex_, then error_mutex_ (store() reads last_error()
// under hold_mutex_; save_held appends under file_mutex_ and takes hold_mutex_ between the
// appends). wake_mutex_ is taken alone.

inline constexpr std::size_t kMaxHeldReadings = 100'000;
// The writer's pauses between tries while readings wait: from the first, doubling up to the
// last; a failure only because another program holds a file is told once it lasted
// kBusyPatience.
inline constexpr std::chrono::milliseconds kFirstRetry{50};
inline constexpr std::chrono::milliseconds kRetryEvery{3000};
inline constexpr std::chrono::seconds kBusyPatience{5};
// Readings moved into the database in one transaction at most.
inline constexpr int kMoveBatch = 500;

// Tickets of readings held in memory, far above any spool id.
inline constexpr std::int64_t kFirstHeldTicket = std::int64_t{1} << 62;

// A reading now in the database: the ticket its store() gave, and its rowid there; one the
// spool held when it was opened came from an earlier run and had no ticket in this one.
struct SavedReading {
  std::int64_t ticket;
  std::int64_t rowid;
  Record record;
  bool from_last_run = false;
};

// What the writer did: the readings one transaction put in the database, or why it saved
// none.
struct MoveReport {
  std::vector<SavedReading> moved;
  std::string error;
  std::vector<std::int64_t> written;  // the tickets of readings now in the spool or database
};
using MoveListener = std::function<void(const MoveReport&)>;

class ReadingSpool : public ReadingSink {
 public:
  explicit ReadingSpool(std::size_t limit = kMaxHeldReadings) : limit_(limit) {}
  // Stops the writer and waits for it: a move under way finishes its transaction.
  ~ReadingSpool() override;
  ReadingSpool(const ReadingSpool&) = delete;
  ReadingSpool& operator=(const ReadingSpool&) = delete;

  // Start-up, before any reading: opens the spool beside the database and takes into it the
  // readings an earlier version left in its text file, then removes that file; logs each
  // spool set aside earlier. Returns how many readings wait to be moved. A damaged spool is
  // never written: it is set aside under another name and a new one is started. One that
  // cannot be opened now is kept, readings are held in memory, and the writer tries it
  // again. std::runtime_error tells what happened.
  std::size_t open(const std::string& database_path);
  // Start-up: the database could not be made. Readings wait in the spool, and the writer
  // makes it at its tries until it can, and then moves them in.
  void make_database_later();

  // Reader thread: queues the reading for the writer and wakes it; never waits for a disk or
  // a file's lock. With no writer running (start-up, tools, tests) the reading is saved, after
  // any held, before store returns.
  StoreOutcome store(const Record& record) override;
  std::string spool_file() const override { return spool_path_; }
  // The database the readings are moved into, once open.
  const std::string& database_file() const { return database_path_; }

  // Saves the readings waiting in memory, oldest first, kMoveBatch a transaction: straight
  // into the database while the spool holds none, else into the spool; a spool that could
  // not be opened is tried first. The readings saved, a spool set aside and a failure go to
  // the listener. Whether none waits in memory now.
  bool save_waiting();
  // Saves what waits in memory, then moves everything the spool holds into the database,
  // one batch a transaction, until it is empty or a move fails; each committed batch and each
  // failure goes to the listener, a failure only because another program holds the database
  // once it lasted kBusyPatience. Whether the last try failed.
  bool move_waiting();

  // Runs move_waiting on a thread of its own, at once after each new reading and, while
  // readings wait, after a pause that grows from kFirstRetry to kRetryEvery; with nothing
  // waiting it sleeps. Once, however often called; the listener is set first.
  void start_writer(MoveListener listener);
  // Stops the writer once its move under way is committed, and waits for it.
  void stop_writer();

  // Readings not in the database yet: spooled and held. Never waits for a disk.
  std::size_t count() const;
  std::size_t held() const;
  // Of those, the ones the spool held when it was opened, left by an earlier run.
  std::size_t last_run_waiting() const;
  std::string last_error() const;

  // Exit: whether the readings held in memory will be kept at close: the spool takes them
  // now, or the room kept at start-up beside the database (exit_reserve) has room for them.
  // Waits for the disk: only for Exit's question.
  bool keep_held_readings();
  // At close: held readings offered to the spool one last time, and then to the room kept
  // beside the database, which the next start takes first; returns how many are lost.
  std::size_t close();
  // The readings held in memory, those the writer has not appended yet among them, oldest
  // first.
  std::vector<Record> held_records() const;

 private:
  struct HeldReading {
    Record record;
    std::int64_t ticket;
  };

  // With file_mutex_ held: opens the spool file, setting a damaged one aside, then takes
  // the text file of an earlier version into it; the problem in words, or nothing.
  std::string open_and_take_text();
  std::string open_spool_file();
  // With file_mutex_ held: saves what waits in memory, adding the tickets of those saved to
  // written, and of those in the database already to saved; the error that stopped it, if
  // any.
  std::optional<StoreError> save_held(std::vector<std::int64_t>& written,
                                      std::vector<SavedReading>& saved);
  // With file_mutex_ held: the rowids the database gave the readings when it took them
  // straight, or none when the spool holds earlier ones or the database did not take them.
  std::vector<std::int64_t> straight_into_database(const std::vector<Record>& records);
  // save_waiting, with what was saved in report.
  bool save_waiting(MoveReport& report);
  void take_text_spool();
  // With file_mutex_ held: the readings the last run put into the room kept beside the
  // database go into the spool, once, and the room is kept again.
  void take_exit_room();
  void left_by_last_run(std::size_t spooled);
  // With hold_mutex_ held.
  std::vector<Record> records_held() const;
  // With file_mutex_ held, checked builds: the fields form one of the states above.
  void assert_state() const;
  void failed(const std::string& error);
  // Tells a failed move, or not yet when it is only busy; whether it told.
  bool tell_failure(const StoreError& error);
  // Whether readings wait, or a spool waits to be opened again, or the database to be made.
  bool has_work() const;
  // Whether the database is there to move into: one the start could not make is made now;
  // a failure is told.
  bool database_made();
  // The one place the writer's committed batches are told.
  void batch_committed(const std::vector<MovedReading>& moved);
  void write_until_stopped();

  const std::size_t limit_;
  std::string database_path_;
  std::string spool_path_;
  MoveListener listener_;

  // The spool file's state and its appends: the writer's, or the caller's with no writer.
  // usable_ is written under it and read anywhere.
  std::mutex file_mutex_ STATION_ACQUIRED_BEFORE(hold_mutex_);
  std::atomic<bool> usable_{false};  // the spool opened; never written otherwise
  std::string unusable_reason_ STATION_GUARDED_BY(file_mutex_) = "the spool is not open";
  // The highest spool id given so far.
  std::int64_t ids_issued_ STATION_GUARDED_BY(file_mutex_) = 0;

  // Held only for a few steps in memory, never across a disk's or a lock's wait. Only the
  // holder of file_mutex_ takes from the front of held_. spooled_ changes under it too, but
  // is read anywhere.
  mutable std::mutex hold_mutex_ STATION_ACQUIRED_BEFORE(error_mutex_);
  std::deque<HeldReading> held_ STATION_GUARDED_BY(hold_mutex_);
  std::int64_t next_held_ticket_ STATION_GUARDED_BY(hold_mutex_) = kFirstHeldTicket;
  // Readings store() took that are in the spool now: their spool ids and the tickets store()
  // gave them, until they are in the database.
  std::unordered_map<std::int64_t, std::int64_t> held_tickets_ STATION_GUARDED_BY(hold_mutex_);
  std::atomic<std::size_t> spooled_{0};
  // Why the last append failed, until one succeeds: new readings are shown not saved.
  std::string append_error_ STATION_GUARDED_BY(hold_mutex_);
  // The oldest spooled readings, moved first, that an earlier run left.
  std::size_t last_run_left_ STATION_GUARDED_BY(hold_mutex_) = 0;

  mutable std::mutex error_mutex_;
  std::string last_error_ STATION_GUARDED_BY(error_mutex_);

  // The writer's own: since when moves fail only because a file is busy, and whether the
  // last try failed to append, so that new readings wait for the next retry.
  std::optional<std::chrono::steady_clock::time_point> busy_since_;
  std::atomic<bool> append_failing_{false};
  std::atomic<bool> database_to_make_{false};

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ STATION_GUARDED_BY(wake_mutex_) = false;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> writer_runs_{false};  // else store() appends itself
  std::once_flag writing_;
  std::thread writer_;
};

// "<database>.spool".
std::string spool_path(const std::string& database_path);
// The spools set aside beside the database, "<database>.spool.unreadable-<time>", by name.
std::vector<std::string> spools_set_aside(const std::string& database_path);
// "<database>.unsaved.txt", left by earlier versions: one reading a line, its seven fields in
// table order separated by tabs, with backslash, tab, CR and LF written as \\, \t, \r and \n.
std::string text_spool_path(const std::string& database_path);
// The readings of such a file's text, in order; throws std::runtime_error naming the first
// line that is not a reading.
std::vector<Record> parse_text_spool(const std::string& text);
