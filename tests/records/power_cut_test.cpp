// Power cuts at every sync point of a station's run, in every way, through the real store and
// spool code: after each, the files as the disk holds them are sound, every reading the
// station had listed is in exactly one of them, once, and the next start moves them all into
// the database in order. And kills at every step of a move into a file another program set to
// WAL mode, with the same outcome.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <numeric>

#include "records/reading_spool.h"
#include "records/store.h"
#include "support/power_cut_sweep.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string kFile = "Mydatabase1.db";
constexpr int kTextReadings = 3;  // left by an earlier version in its text file
constexpr int kReadings = 40;
constexpr int kMoveEvery = 10;
constexpr int kLockedAt = 15;  // another connection holds the database's lock
constexpr int kRestartAt = 25;
constexpr int kUpdateAt = 32;  // an identity update of the oldest record

// What the run is doing: named with a fault.
std::string run_step;

// Reading n is told apart by its TEMP text, in arrival order.
Record reading(int n) {
  char temp[16];
  std::snprintf(temp, sizeof temp, "%03d", n);
  return Record{"GUEST", "NAME", "CONTACT", temp, "NORMAL", "10:00:00", "16-12-2026"};
}

std::string text_line(int n) {
  const Record r = reading(n);
  return r.employee_id + '\t' + r.name + '\t' + r.contact + '\t' + r.temp + '\t' + r.status + '\t' +
         r.time + '\t' + r.date + '\n';
}

// Whatever fails after the cut is expected; the run goes on as the station would.
template <typename Step>
void attempt(Step step) {
  try {
    step();
  } catch (const std::exception&) {
  }
}

// The text file an earlier version left, on the disk before the run.
void leave_text_file() {
  std::ofstream text(text_spool_path(kFile));
  for (int n = 0; n < kTextReadings; ++n) text << text_line(n);
}

// The run: the readings the station listed (the text file's, then each one the spool took).
std::vector<int> station_run() {
  std::vector<int> shown;
  for (int n = 0; n < kTextReadings; ++n) shown.push_back(n);
  run_step = "creation";
  attempt([] { create_database(kFile); });
  auto spool = std::make_unique<ReadingSpool>();
  run_step = "open";
  attempt([&] { spool->open(kFile); });
  for (int n = kTextReadings; n < kTextReadings + kReadings; ++n) {
    const int k = n - kTextReadings;
    if (k == kLockedAt) {
      run_step = "locked";
      // Readings arrive while another connection holds the database's lock: the spool takes
      // them all the same.
      sqlite3* other = nullptr;
      sqlite3_open_v2(kFile.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
      sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
      for (int i = 0; i < 3; ++i, ++n)
        if (spool->store(reading(n)).written) shown.push_back(n);
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(other);
      spool->move_waiting();
    }
    if (k == kRestartAt) {
      run_step = "restart";
      spool = std::make_unique<ReadingSpool>();
      attempt([&] { create_database(kFile); });
      attempt([&] { spool->open(kFile); });
      spool->move_waiting();
    }
    if (k == kUpdateAt) {
      run_step = "update";
      attempt([] {
        std::optional<StoredRecord> oldest;
        all_records(kFile, [&](const StoredRecord& r) {
          if (!oldest) oldest = r;
        });
        if (oldest) update_identity(kFile, *oldest, "E1", "Ann", "555");
      });
    }
    run_step = "store " + std::to_string(n);
    if (spool->store(reading(n)).written) shown.push_back(n);
    run_step = "move " + std::to_string(n);
    if (k % kMoveEvery == kMoveEvery - 1) spool->move_waiting();
  }
  spool->move_waiting();
  return shown;
}

std::string integrity_of(const std::string& path) {
  if (!fs::exists(path)) return "ok";
  sqlite3* db = nullptr;
  std::string verdict;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  const int rc = sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] ? values[0] : "";
        return 0;
      },
      &verdict, nullptr);
  if (rc != SQLITE_OK) verdict = sqlite3_errmsg(db);
  sqlite3_close(db);
  return verdict;
}

// The reading numbers a table holds, in its order. Opened to write, as the next start opens
// it, so that a journal a power cut left is settled first.
std::vector<int> numbers_in(const std::string& path, const char* sql) {
  std::vector<int> numbers;
  if (!fs::exists(path)) return numbers;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_stmt* query = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK)
    while (sqlite3_step(query) == SQLITE_ROW)
      numbers.push_back(std::atoi(reinterpret_cast<const char*>(sqlite3_column_text(query, 0))));
  sqlite3_finalize(query);
  sqlite3_close(db);
  return numbers;
}

std::vector<int> in_database() {
  return numbers_in(kFile, "SELECT TEMP FROM device_data ORDER BY rowid");
}

std::string listing(const std::vector<int>& numbers) {
  std::string text;
  for (const int n : numbers) text += (text.empty() ? "" : " ") + std::to_string(n);
  return text;
}

// Checks the files as the cut left them, then starts the station again. Empty when sound.
std::string check_after_cut(const std::vector<int>& shown, bool text_file_left) {
  std::string faults;
  for (const std::string& path : {kFile, spool_path(kFile)})
    if (const std::string verdict = integrity_of(path); verdict != "ok")
      faults += path + " integrity: " + verdict + "; ";
  std::vector<int> both = in_database();
  const std::vector<int> spooled =
      numbers_in(spool_path(kFile), "SELECT TEMP FROM readings ORDER BY id");
  both.insert(both.end(), spooled.begin(), spooled.end());
  // An earlier version's text file still there counts as a third place.
  if (text_file_left)
    for (int n = 0; n < kTextReadings; ++n)
      if (std::find(both.begin(), both.end(), n) == both.end()) both.insert(both.begin() + n, n);
  if (!std::is_sorted(both.begin(), both.end()) ||
      std::adjacent_find(both.begin(), both.end()) != both.end())
    faults += "out of order or twice across the two files (" + listing(both) + "); ";
  for (int n : shown)
    if (std::count(both.begin(), both.end(), n) != 1)
      faults += "reading " + std::to_string(n) + " listed but not in the files once; ";

  // The next start.
  attempt([] { create_database(kFile); });
  ReadingSpool next_start;
  attempt([&] { next_start.open(kFile); });
  next_start.move_waiting();
  const std::vector<int> after = in_database();
  if (!std::is_sorted(after.begin(), after.end()) ||
      std::adjacent_find(after.begin(), after.end()) != after.end())
    faults += "after the next start, out of order or twice in the database; ";
  for (int n : shown)
    if (std::count(after.begin(), after.end(), n) != 1)
      faults += "reading " + std::to_string(n) + " not in the database after the next start; ";
  if (next_start.count() != 0) faults += "readings left in the spool after the next start; ";
  return faults;
}

// One run of the station, with the power cut at every sync point in every way in turn: at
// each one the process forks once for each kind of cut, and the child cuts there, goes on
// to the end of the run as the station would (after a sync that failed after the commit
// point, with the power on, so the run settles it), then checks what the disk holds. The
// parent goes on without a cut.
TEST(PowerCut, AtEverySyncPointNoListedReadingIsLostOrTwice) {
  // The model syncs folders where the engine's unix VFS does.
  ASSERT_FALSE(sqlite3_compileoption_used("DISABLE_DIRSYNC"));
  const auto dir = power_cut::work_folder();
  power_cut::single_threaded_engine();
  fs::create_directory(dir->path() / "run");
  fs::current_path(dir->path() / "run");
  leave_text_file();
  power_cut::Vfs vfs;
  std::vector<int> shown;
  const power_cut::SweepResult swept = power_cut::sweep(
      vfs, dir->path(), {.step = &run_step}, [&] { shown = station_run(); },
      [&] { return check_after_cut(shown, fs::exists(text_spool_path(kFile))); });

  EXPECT_EQ(shown.size(), static_cast<std::size_t>(kTextReadings + kReadings));
  EXPECT_EQ(in_database(), shown);
  EXPECT_GT(swept.sync_points, kReadings);
  for (const std::string& fault : swept.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(swept.failures, 0);
  EXPECT_EQ(swept.cuts, 3 * swept.sync_points);
  fs::current_path(dir->path());
  std::cout << "power cuts: " << swept.sync_points << " sync points, " << swept.cuts
            << " cuts (each dropped, torn and failed after the commit point), swept in "
            << swept.seconds << " s\n";
}

// The syncs a reading costs from its arrival until it is in the database, counted at the
// power-cut disk: saved straight while the spool holds none, it costs one durable insert;
// while another program holds the database, an append and its share of the move after.
TEST(PowerCut, AReadingCostsAtMostEightSyncsOnItsWayIntoTheDatabase) {
  const auto dir = power_cut::work_folder();
  power_cut::single_threaded_engine();
  fs::create_directory(dir->path() / "run");
  fs::current_path(dir->path() / "run");
  create_database(kFile);
  ReadingSpool spool;
  spool.open(kFile);
  power_cut::Vfs vfs;
  constexpr int kEach = 10;
  int straight = 0, held_up = 0;
  power_cut::sweep(
      vfs, dir->path(), {.kinds = {}},
      [&] {
        const int start = vfs.syncs();
        for (int n = 0; n < kEach; ++n) {
          spool.store(reading(n));
          spool.move_waiting();
        }
        straight = vfs.syncs() - start;
        sqlite3* other = nullptr;
        sqlite3_open_v2(kFile.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        const int held_from = vfs.syncs();
        for (int n = kEach; n < 2 * kEach; ++n) spool.store(reading(n));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        spool.move_waiting();
        held_up = vfs.syncs() - held_from;
      },
      [] { return std::string(); });
  std::vector<int> all(2 * kEach);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(in_database(), all);
  EXPECT_LE(straight, 8 * kEach);
  fs::current_path(dir->path());
  std::cout << "syncs per reading: " << double(straight) / kEach
            << " saved straight into the database; " << double(held_up) / kEach
            << " while another program holds it (" << kEach << " appends to the spool, one move)\n";
}

// A damaged spool met at a start is set aside under a new name, and a new one takes the
// readings: a cut at any sync point from there leaves the damaged file whole under one of its
// two names, and every reading the new spool took in the files once.
TEST(PowerCut, AtEverySyncPointASpoolSetAsideKeepsOneOfItsNames) {
  const auto dir = power_cut::work_folder();
  power_cut::single_threaded_engine();
  fs::create_directory(dir->path() / "run");
  fs::current_path(dir->path() / "run");
  create_database(kFile);
  const std::string damaged(3 * 4096, 'x');
  std::ofstream(spool_path(kFile), std::ios::binary) << damaged;
  power_cut::Vfs vfs;
  std::vector<int> shown;
  const power_cut::SweepResult swept = power_cut::sweep(
      vfs, dir->path(), {},
      [&] {
        ReadingSpool spool;
        attempt([&] { spool.open(kFile); });
        for (int n = 0; n < 3; ++n)
          if (spool.store(reading(n)).written) shown.push_back(n);
        spool.move_waiting();
      },
      [&] {
        std::vector<std::string> kept_in;
        for (const auto& entry : fs::directory_iterator("."))
          if (std::ifstream in(entry.path(), std::ios::binary);
              std::string(std::istreambuf_iterator<char>(in), {}) == damaged)
            kept_in.push_back(entry.path().filename().string());
        const std::string aside = spool_path(kFile) + ".unreadable-";
        if (kept_in.size() != 1 ||
            (kept_in[0] != spool_path(kFile) && kept_in[0].rfind(aside, 0) != 0))
          return "the damaged spool is kept in " + std::to_string(kept_in.size()) + " files; ";
        // Not set aside on the disk: then no new spool took a reading there either.
        if (kept_in[0] == spool_path(kFile))
          return shown.empty() ? std::string()
                               : "readings listed, but the spool is the damaged one; ";
        return check_after_cut(shown, false);
      });
  EXPECT_EQ(shown, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(in_database(), shown);
  for (const std::string& fault : swept.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(swept.failures, 0);
  EXPECT_EQ(swept.cuts, 3 * swept.sync_points);
  EXPECT_GT(swept.sync_points, 3);
  fs::current_path(dir->path());
  std::cout << "power cuts around a spool set aside: " << swept.cuts << " in " << swept.seconds
            << " s\n";
}

// A database another program set to WAL mode, and the station killed at every step of a move
// into it (each write, truncation, removal and sync): the move switches the file back to a
// rollback journal first, so each reading still ends up in exactly one file, once.
TEST(PowerCut, KilledAtEveryStepOfAMoveIntoAFileSetToWalEachReadingEndsUpOnce) {
  const auto dir = power_cut::work_folder();
  const fs::path base = dir->path();
  fs::create_directory(base / "run");
  fs::current_path(base / "run");
  power_cut::single_threaded_engine();
  create_database(kFile);
  {
    sqlite3* other = nullptr;
    sqlite3_open(kFile.c_str(), &other);
    sqlite3_exec(other, "PRAGMA journal_mode=WAL; INSERT INTO device_data(TEMP) VALUES('-01')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  std::vector<int> shown;
  ReadingSpool spool;
  spool.open(kFile);
  {
    // Held by another program while they came: they wait in the spool.
    sqlite3* other = nullptr;
    sqlite3_open(kFile.c_str(), &other);
    sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    for (int n = 0; n < 3; ++n)
      if (spool.store(reading(n)).written) shown.push_back(n);
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  ASSERT_EQ(shown.size(), 3u);
  ASSERT_EQ(spool.count(), 3u);

  power_cut::Vfs vfs;
  const power_cut::SweepResult swept = power_cut::sweep(
      vfs, base, {.kinds = {power_cut::Cut::Kill}, .every_step = true},
      [&] { spool.move_waiting(); },
      [&] {
        std::string faults = check_after_cut(shown, false);
        if (in_database().front() != -1) faults += "the other program's record is gone; ";
        return faults;
      });
  EXPECT_EQ(in_database(), (std::vector<int>{-1, 0, 1, 2}));
  for (const std::string& fault : swept.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(swept.failures, 0);
  EXPECT_GT(swept.cuts, 10);
  fs::current_path(base);
  std::cout << "kills during a move into a file set to WAL: " << swept.cuts << " in "
            << swept.seconds << " s\n";
}

}  // namespace
