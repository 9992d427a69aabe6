// Power cuts at every sync point while the station writes its own files, whose names reach
// the disk only once their folder is synced: the folder's lock, the site forwarder's progress
// file and an export. After each cut the next start finds the lock free, the progress file
// holds the old mark or the new one (or is gone, and everything is sent again), and the
// export is the old file or the whole new one. And the model of the disk those sweeps stand
// on, checked by itself.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <tuple>

#include "common/disk_sync.h"
#include "history/export_records.h"
#include "history/history_test_support.h"
#include "records/site_progress.h"
#include "records/store.h"
#include "shell/folder_lock.h"
#include "support/power_cut_sweep.h"

namespace {

namespace fs = std::filesystem;

const std::string kFile = "Mydatabase1.db";
// Run as `<this program> --take-folder-lock`: a start that takes the working folder's lock.
constexpr const char* kTakeLock = "--take-folder-lock";

std::optional<std::string> content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void expect_sound(const power_cut::SweepResult& swept, int least_sync_points) {
  for (const std::string& fault : swept.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(swept.failures, 0);
  EXPECT_GE(swept.sync_points, least_sync_points);
  EXPECT_EQ(swept.cuts, 3 * swept.sync_points);
}

// --- The disk the sweeps model -----------------------------------------------------------

struct DiskCase {
  const char* name;
  std::function<void()> steps;                  // after the files "old" and "gone" are on the disk
  std::map<std::string, std::string> expected;  // the folder as the disk then holds it
};

void write(const std::string& name, const std::string& content) {
  std::ofstream(name, std::ios::binary) << content;
}

// The program's own syncs, renames and removals reach the model (else every sweep would pass
// for want of a cut): a name is on the disk only once its folder is synced, and a file's
// content only once the file is.
TEST(PowerCutFiles, TheDiskKeepsANameOnlyOnceItsFolderIsSynced) {
  const DiskCase cases[] = {
      {"nothing synced",
       [] {
         write("new", "n");
         std::filesystem::rename("old", "renamed");
         std::filesystem::remove("gone");
       },
       {{"old", "o"}, {"gone", "g"}}},
      {"the folder synced",
       [] {
         write("new", "n");
         std::filesystem::rename("old", "renamed");
         std::filesystem::remove("gone");
         sync_folder_of("new");
       },
       {{"new", ""}, {"renamed", "o"}}},
      {"a file replaced, the folder not synced",
       [] {
         write("old.tmp", "n");
         sync_to_disk("old.tmp", false);
         std::filesystem::rename("old.tmp", "old");
       },
       {{"old", "o"}, {"gone", "g"}}},
      {"a file replaced, then the folder synced",
       [] {
         write("old.tmp", "n");
         sync_to_disk("old.tmp", false);
         std::filesystem::rename("old.tmp", "old");
         sync_folder_of("old");
       },
       {{"old", "n"}, {"gone", "g"}}},
  };
  for (const DiskCase& disk_case : cases) {
    SCOPED_TRACE(disk_case.name);
    const auto dir = power_cut::work_folder();
    fs::create_directories(dir->path() / "run");
    fs::current_path(dir->path() / "run");
    write("old", "o");
    write("gone", "g");
    power_cut::Vfs vfs;
    vfs.arm([](int) { return std::nullopt; });
    disk_case.steps();
    fs::create_directory(dir->path() / "end");
    vfs.restore(dir->path() / "end");
    std::map<std::string, std::string> kept;
    for (const auto& entry : fs::directory_iterator(dir->path() / "end"))
      kept[entry.path().filename().string()] = content_of(entry.path()).value_or("?");
    EXPECT_EQ(kept, disk_case.expected);
    fs::current_path(dir->path());
  }
}

// --- The folder's lock -----------------------------------------------------------------

// Empty when a new process, started in the working folder, takes the lock; else the fault.
std::string next_start_blocked() {
  std::fflush(nullptr);
  const pid_t start = fork();
  if (start == 0) {
    execl("/proc/self/exe", "power_cut_files_test", kTakeLock, nullptr);
    _exit(127);
  }
  int status = -1;
  waitpid(start, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "the next start could not take the lock (status " + std::to_string(status) + "); ";
}

struct LockCase {
  const char* name;
  std::function<void()> left;  // what an earlier run left in the folder
};

// A station that took the lock and ended without letting it go.
void lock_of_an_ended_station() {
  const pid_t station = fork();
  if (station == 0) {
    FolderLock lock;
    _exit(lock.take().empty() ? 0 : 1);  // ends without letting the lock go
  }
  int status = -1;
  waitpid(station, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The station's start takes the lock: a cut anywhere in it leaves a lock the next start
// takes. The lock's process must be gone when the next start looks, as after a real cut, so
// the sweep runs in a process that ends first; each cut's folder is kept for the check.
TEST(PowerCutFiles, AtEverySyncPointOfTakingTheLockTheNextStartTakesIt) {
  const LockCase cases[] = {
      {"a new folder", [] {}},
      {"an ended station's lock", lock_of_an_ended_station},
      {"an empty lock file", [] { std::ofstream("station.lock"); }},
  };
  for (const LockCase& lock_case : cases) {
    SCOPED_TRACE(lock_case.name);
    const auto dir = power_cut::work_folder();
    const fs::path base = dir->path();
    fs::create_directories(base / "run");
    fs::create_directories(base / "cuts");
    fs::current_path(base / "run");
    lock_case.left();
    std::fflush(nullptr);
    const pid_t station = fork();
    if (station == 0) {
      power_cut::Vfs vfs;
      const power_cut::SweepResult swept = power_cut::sweep(
          vfs, base, {}, [] { (new FolderLock)->take(); },  // held until the process ends
          [&] {
            fs::copy(".", base / "cuts" / std::to_string(getpid()), fs::copy_options::recursive);
            return std::string();
          });
      std::ofstream(base / "swept.txt") << swept.sync_points << ' ' << swept.cuts << ' '
                                        << swept.failures << ' ' << swept.faults.size();
      std::fflush(nullptr);
      _exit(0);
    }
    int status = -1;
    waitpid(station, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    power_cut::SweepResult swept;
    std::size_t faults = 0;
    std::ifstream(base / "swept.txt") >> swept.sync_points >> swept.cuts >> swept.failures >>
        faults;
    EXPECT_EQ(faults, 0u);
    int checked = 0;
    for (const auto& cut : fs::directory_iterator(base / "cuts")) {
      fs::current_path(cut.path());
      if (const std::string blocked = next_start_blocked(); !blocked.empty())
        swept.faults.push_back(cut.path().filename().string() + ": " + blocked);
      ++checked;
    }
    EXPECT_EQ(checked, swept.cuts);
    expect_sound(swept, 2);
    fs::current_path(base);
    std::cout << "power cuts taking the lock (" << lock_case.name << "): " << swept.cuts << "\n";
  }
}

// --- The site forwarder's progress file ------------------------------------------------

SentMark mark(std::int64_t rowid) { return {true, rowid, "16-12-2026", "10:00:00", rowid}; }

auto fields(const SentMark& m) { return std::tie(m.any, m.rowid, m.date, m.time, m.records); }

struct ProgressCase {
  const char* name;
  std::function<void()> left;
  SentMark before;       // the mark the file held before the run
  bool damaged = false;  // the file was damaged: it is kept, under one name
};

// The forwarder opens its progress file (making it, or setting a damaged one aside) and moves
// its mark: a cut anywhere leaves the old mark or the new one, and a file the next start opens.
TEST(PowerCutFiles, AtEverySyncPointOfMovingTheSentMarkTheFileHoldsTheOldOrTheNew) {
  const std::string progress = site_progress_path(kFile);
  const std::string damaged(4096, 'x');
  const ProgressCase cases[] = {
      {"no file yet", [] {}, {}},
      {"a mark",
       [] {
         site_progress_opening(kFile);
         mark_sent(kFile, mark(5));
       },
       mark(5)},
      {"a damaged file", [&] { std::ofstream(progress, std::ios::binary) << damaged; }, {}, true},
  };
  power_cut::single_threaded_engine();
  for (const ProgressCase& progress_case : cases) {
    SCOPED_TRACE(progress_case.name);
    const auto dir = power_cut::work_folder();
    fs::create_directories(dir->path() / "run");
    fs::current_path(dir->path() / "run");
    create_database(kFile);
    progress_case.left();
    power_cut::Vfs vfs;
    const power_cut::SweepResult swept = power_cut::sweep(
        vfs, dir->path(), {},
        [&] {
          try {
            site_progress_opening(kFile);
            mark_sent(kFile, mark(9));
          } catch (const StoreError&) {
          }
        },
        [&] {
          std::string faults;
          int damaged_kept = 0;
          for (const auto& entry : fs::directory_iterator("."))
            if (content_of(entry.path()) == damaged) ++damaged_kept;
          if (progress_case.damaged && damaged_kept != 1)
            faults += "the damaged file is kept " + std::to_string(damaged_kept) + " times; ";
          try {
            site_progress_opening(kFile);
            const SentMark now = sent_mark(kFile);
            if (fields(now) != fields(progress_case.before) && fields(now) != fields(mark(9)))
              faults +=
                  "the mark is neither the old nor the new (" + std::to_string(now.rowid) + "); ";
          } catch (const StoreError& error) {
            faults +=
                std::string("the next start cannot open the progress file: ") + error.what() + "; ";
          }
          return faults;
        });
    EXPECT_TRUE(fields(sent_mark(kFile)) == fields(mark(9)));
    expect_sound(swept, 2);
    fs::current_path(dir->path());
    std::cout << "power cuts moving the sent mark (" << progress_case.name << "): " << swept.cuts
              << " in " << swept.seconds << " s\n";
  }
}

// --- An export -------------------------------------------------------------------------

struct ExportCase {
  const char* name;
  int records_before;  // in the export an earlier run left; 0: none, nor its folder
};

// An export written to a temporary name and renamed over the old one: a cut anywhere leaves
// the old file or the whole new one, never a part, nor nothing where there was a file.
TEST(PowerCutFiles, AtEverySyncPointOfAnExportTheFileIsTheOldOrTheWholeNew) {
  const std::string date = "16-12-2026";
  constexpr int kRecords = 30;
  const ExportCase cases[] = {{"a first export", 0}, {"an export again", 10}};
  power_cut::single_threaded_engine();
  for (const ExportCase& export_case : cases) {
    SCOPED_TRACE(export_case.name);
    const auto dir = power_cut::work_folder();
    fs::create_directories(dir->path() / "run");
    fs::current_path(dir->path() / "run");
    create_database(kFile);
    const std::string file = export_file(kExportFolder, date);
    if (export_case.records_before > 0) {
      history_test::store_many(kFile, export_case.records_before, date);
      ASSERT_EQ(export_records(kExportFolder, date, every_record(kFile)),
                static_cast<std::size_t>(export_case.records_before));
    }
    history_test::store_many(kFile, kRecords - export_case.records_before, date);
    const std::optional<std::string> old = content_of(file);
    power_cut::Vfs vfs;
    const power_cut::SweepResult swept = power_cut::sweep(
        vfs, dir->path(), {},
        [&] {
          try {
            export_records(kExportFolder, date, every_record(kFile));
          } catch (const std::exception&) {
          }
        },
        [&] {
          const std::optional<std::string> now = content_of(file);
          if (now == old) return std::string();
          if (!now) return std::string("the old export is gone; ");
          try {
            const history_test::Workbook book = history_test::read_xlsx(file);
            if (book.sheets.size() == 1 && book.sheets[0].rows.size() == kRecords + 1)
              return std::string();
          } catch (const std::exception&) {
          }
          return std::string("the export is neither the old file nor the whole new one; ");
        });
    ASSERT_TRUE(content_of(file));
    EXPECT_EQ(history_test::read_xlsx(file).sheets.at(0).rows.size(), kRecords + 1u);
    expect_sound(swept, export_case.records_before > 0 ? 2 : 3);
    fs::current_path(dir->path());
    std::cout << "power cuts during " << export_case.name << ": " << swept.cuts << " in "
              << swept.seconds << " s\n";
  }
}

}  // namespace

// The lock's check starts this program again to take the lock as a new station would.
int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kTakeLock) {
    FolderLock lock;
    const std::string why = lock.take();
    if (!why.empty()) std::cerr << why << "\n";
    return why.empty() ? 0 : 1;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
