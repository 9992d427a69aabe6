// Power cuts at every sync point of a station's run, in every way, through the real store and
// spool code: after each, the files as the disk holds them are sound, every reading the
// station had listed is in exactly one of them, once, and the next start moves them all into
// the database in order. And kills at every step of a move into a file another program set to
// WAL mode, with the same outcome.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "records/reading_spool.h"
#include "records/store.h"
#include "support/power_cut_vfs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFile = "Mydatabase1.db";
constexpr int kTextReadings = 3;  // left by an earlier version in its text file
constexpr int kReadings = 40;
constexpr int kMoveEvery = 10;
constexpr int kLockedAt = 15;     // another connection holds the database's lock
constexpr int kRestartAt = 25;
constexpr int kUpdateAt = 32;     // an identity update of the oldest record

// What the run was doing, and in a child what it did at its cut: named with a fault.
std::string run_step, cut_step;

// Reading n is told apart by its TEMP text, in arrival order.
Record reading(int n) {
  char temp[16];
  std::snprintf(temp, sizeof temp, "%03d", n);
  return Record{"GUEST", "NAME", "CONTACT", temp, "NORMAL", "10:00:00", "16-12-2026"};
}

std::string text_line(int n) {
  const Record r = reading(n);
  return r.employee_id + '\t' + r.name + '\t' + r.contact + '\t' + r.temp + '\t' + r.status +
         '\t' + r.time + '\t' + r.date + '\n';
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
  attempt([] { database_creation(kFile); });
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
        if (spool->store(reading(n)).spooled) shown.push_back(n);
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(other);
      spool->move_waiting();
    }
    if (k == kRestartAt) {
      run_step = "restart";
      spool = std::make_unique<ReadingSpool>();
      attempt([&] { database_creation(kFile); });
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
        if (oldest) identity_update(kFile, *oldest, "E1", "Ann", "555");
      });
    }
    run_step = "store " + std::to_string(n);
    if (spool->store(reading(n)).spooled) shown.push_back(n);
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

// The reading numbers a table holds, in its order.
std::vector<int> numbers_in(const std::string& path, const char* sql) {
  std::vector<int> numbers;
  if (!fs::exists(path)) return numbers;
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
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
  const std::vector<int> spooled = numbers_in(spool_path(kFile), "SELECT TEMP FROM readings ORDER BY id");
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
  attempt([] { database_creation(kFile); });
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

// A folder in memory where there is one: the checks reopen the files with the real VFS,
// whose syncs would otherwise wait for the disk a thousand times over.
std::unique_ptr<TempWorkDir> work_folder() {
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string previous = tmpdir ? tmpdir : "";
  if (::access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<TempWorkDir>();
  if (tmpdir)
    setenv("TMPDIR", previous.c_str(), 1);
  else
    unsetenv("TMPDIR");
  return dir;
}

const power_cut::Cut kKinds[] = {power_cut::Cut::Drop, power_cut::Cut::Tear,
                                 power_cut::Cut::AfterCommit};
const char* const kKindNames[] = {"dropped", "torn", "failed after the commit point"};

// The run forks inside the engine's calls: with its mutexes off (the run has one thread),
// the child holds none that only its parent could let go.
void single_threaded_engine() {
  sqlite3_shutdown();
  ASSERT_EQ(sqlite3_config(SQLITE_CONFIG_SINGLETHREAD), SQLITE_OK);
  sqlite3_initialize();
}

// Points each open file of the folder kept at its copy of the same name in run.
void point_open_files_at(const fs::path& kept, const fs::path& run) {
  std::vector<std::pair<int, fs::path>> files;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error && target.parent_path() == kept)
      files.emplace_back(std::stoi(entry.path().filename().string()), target.filename());
  }
  for (const auto& [fd, name] : files) {
    const int copy = ::open((run / name).c_str(), O_RDWR | O_CLOEXEC);
    if (copy < 0) continue;
    ::dup2(copy, fd);
    ::close(copy);
  }
}

// Forks a child that takes the run from here on a copy of the folder under the same path, so
// that files named either way, and those already open, are the child's own: the parent's
// folder is kept aside until the child ends. In the child, true; the parent waits for the
// child and counts a failure.
bool forked_child(const fs::path& base, const fs::path& run, int& failures) {
  const fs::path kept = run.string() + ".parent";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    fs::rename(run, kept);
    fs::copy(kept, run, fs::copy_options::recursive);
    fs::current_path(run);
    point_open_files_at(kept, run);
    return true;
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  std::error_code ignored;
  if (fs::exists(kept, ignored)) {
    fs::remove_all(run, ignored);
    fs::rename(kept, run, ignored);
  }
  fs::remove_all(base / "cut", ignored);
  return false;
}

// One run of the station, with the power cut at every sync point in every way in turn: at
// each one the process forks once for each kind of cut, and the child cuts there, goes on
// to the end of the run as the station would (after a sync that failed after the commit
// point, with the power on, so the run settles it), then checks what the disk holds. The
// parent goes on without a cut.
TEST(PowerCut, AtEverySyncPointNoListedReadingIsLostOrTwice) {
  const auto dir = work_folder();
  const fs::path base = dir->path();
  const fs::path run = base / "run";
  fs::create_directory(run);
  fs::current_path(run);
  single_threaded_engine();
  leave_text_file();
  power_cut::Vfs vfs;

  int cut_point = 0;  // in a child: where its power went
  int cut_kind = 0;
  int cuts = 0;
  int failures = 0;
  vfs.arm([&](int sync_point) -> std::optional<power_cut::Cut> {
    if (cut_point != 0) return std::nullopt;  // a child, after its own cut
    for (int kind = 0; kind < 3; ++kind) {
      ++cuts;
      if (forked_child(base, run, failures)) {
        cut_point = sync_point;
        cut_kind = kind;
        cut_step = run_step;
        return kKinds[kind];
      }
    }
    return std::nullopt;
  });
  const auto started = std::chrono::steady_clock::now();
  const std::vector<int> shown = station_run();

  if (cut_point != 0) {
    fs::create_directory(base / "cut");
    vfs.restore(base / "cut");
    fs::current_path(base / "cut");
    const std::string faults = check_after_cut(shown, fs::exists(text_spool_path(kFile)));
    if (!faults.empty())
      std::ofstream(base / "faults.txt", std::ios::app)
          << "cut at sync point " << cut_point << " in " << cut_step << " (" << kKindNames[cut_kind]
          << "): " << faults << "\n";
    std::fflush(nullptr);
    _exit(faults.empty() ? 0 : 1);
  }

  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const int sync_points = vfs.syncs();
  fs::create_directory(base / "end");
  vfs.restore(base / "end");
  fs::current_path(base / "end");
  EXPECT_EQ(shown.size(), static_cast<std::size_t>(kTextReadings + kReadings));
  EXPECT_EQ(in_database(), shown);
  EXPECT_GT(sync_points, kReadings);
  std::ifstream faults(base / "faults.txt");
  for (std::string line; std::getline(faults, line);) ADD_FAILURE() << line;
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(cuts, 3 * sync_points);
  fs::current_path(base);
  std::cout << "power cuts: " << sync_points << " sync points, " << cuts
            << " cuts (each dropped, torn and failed after the commit point), swept in "
            << seconds << " s\n";
}

// A database another program set to WAL mode, and the station killed at every step of a move
// into it (each write, truncation, removal and sync): the move switches the file back to a
// rollback journal first, so each reading still ends up in exactly one file, once.
TEST(PowerCut, KilledAtEveryStepOfAMoveIntoAFileSetToWalEachReadingEndsUpOnce) {
  const auto dir = work_folder();
  const fs::path base = dir->path();
  const fs::path run = base / "run";
  fs::create_directory(run);
  fs::current_path(run);
  single_threaded_engine();
  database_creation(kFile);
  {
    sqlite3* other = nullptr;
    sqlite3_open(kFile.c_str(), &other);
    sqlite3_exec(other,
                 "PRAGMA journal_mode=WAL; INSERT INTO device_data(TEMP) VALUES('-01')",
                 nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  std::vector<int> shown;
  ReadingSpool spool;
  spool.open(kFile);
  for (int n = 0; n < 3; ++n)
    if (spool.store(reading(n)).spooled) shown.push_back(n);
  ASSERT_EQ(shown.size(), 3u);

  power_cut::Vfs vfs;
  int killed_at = 0;  // in a child: the step it was killed at
  int kills = 0;
  int failures = 0;
  vfs.arm(
      [&](int step) -> std::optional<power_cut::Cut> {
        if (killed_at != 0) return std::nullopt;
        ++kills;
        if (!forked_child(base, run, failures)) return std::nullopt;
        killed_at = step;
        return power_cut::Cut::Kill;
      },
      true);
  spool.move_waiting();

  if (killed_at != 0) {
    fs::create_directory(base / "cut");
    vfs.restore(base / "cut");
    fs::current_path(base / "cut");
    std::string faults = check_after_cut(shown, false);
    if (in_database().front() != -1) faults += "the other program's record is gone; ";
    if (!faults.empty())
      std::ofstream(base / "faults.txt", std::ios::app)
          << "killed at step " << killed_at << ": " << faults << "\n";
    std::fflush(nullptr);
    _exit(faults.empty() ? 0 : 1);
  }
  fs::create_directory(base / "end");
  vfs.restore(base / "end");
  fs::current_path(base / "end");
  EXPECT_EQ(in_database(), (std::vector<int>{-1, 0, 1, 2}));
  std::ifstream faults(base / "faults.txt");
  for (std::string line; std::getline(faults, line);) ADD_FAILURE() << line;
  EXPECT_EQ(failures, 0);
  EXPECT_GT(kills, 10);
  fs::current_path(base);
  std::cout << "kills during a move into a file set to WAL: " << kills << "\n";
}

}  // namespace
