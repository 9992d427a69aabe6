// The station program itself, run in a folder of its own: a second start there is refused, a
// lock left by a killed station or one that cannot be read is not, and the signals of a
// shutdown or logout end it through the same close as Exit.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/folder_lock.h"
#include "support/ended_process.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A station started in the working folder, its stderr kept in a file of its own.
class Station {
 public:
  explicit Station(const std::string& name) : stderr_path_(name + ".stderr") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string env = "env", platform = "QT_QPA_PLATFORM=offscreen", program = STATION_PATH;
    char* argv[] = {env.data(), platform.data(), program.data(), nullptr};
    if (posix_spawnp(&pid_, "env", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Station() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // Whether the station log says start-up got to the database within the time.
  static bool started() { return log_says("database Mydatabase1.db", 60s); }

  void signal(int number) const { kill(pid_, number); }
  bool running() const { return !ended_ && waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Its exit code, or 128 + the signal that ended it; -1 when it runs on past the time.
  int end_status(std::chrono::seconds limit = 10s) {
    const int status = exit_status_within(pid_, limit);
    ended_ = status != -1;
    return status;
  }
  std::string said() const { return file_text(stderr_path_); }

 private:
  std::string stderr_path_;
  pid_t pid_ = -1;
  bool ended_ = false;
};

TEST(StationEnding, ASecondStartInTheSameFolderEndsWithTheMessageAndTheFirstRunsOn) {
  TempWorkDir dir;
  dir.add_pictures();
  Station first("first");
  ASSERT_TRUE(Station::started()) << first.said();

  Station second("second");
  EXPECT_EQ(second.end_status(), 1);
  EXPECT_NE(second.said().find(kAlreadyRunning), std::string::npos) << second.said();
  EXPECT_NE(file_text("logs/station.log").find(std::string("[start-up] ") + kAlreadyRunning),
            std::string::npos);
  EXPECT_TRUE(first.running());
}

TEST(StationEnding, ALockLeftByAKilledStationDoesNotBlockTheNextStart) {
  TempWorkDir dir;
  dir.add_pictures();
  {
    Station killed("killed");
    ASSERT_TRUE(Station::started()) << killed.said();
    killed.signal(SIGKILL);
    EXPECT_EQ(killed.end_status(), 128 + SIGKILL);
  }
  ASSERT_TRUE(std::filesystem::exists("station.lock"));
  std::filesystem::remove("logs/station.log");
  Station next("next");
  EXPECT_TRUE(Station::started()) << next.said();
  // Past the lock: its event loop runs and lists today's records.
  EXPECT_TRUE(log_says("today's records listed", 60s)) << next.said();
  EXPECT_TRUE(next.running()) << next.said();
  EXPECT_EQ(next.said().find(kAlreadyRunning), std::string::npos);
}

TEST(StationEnding, AFullDiskIsNamedWhenTheLockCannotBeWritten) {
  TempWorkDir outer;
  SmallDisk disk(outer.path() / "station", "64k");
  if (!disk.error().empty()) GTEST_SKIP() << disk.error();
  const WorkingFolder inside(outer.path() / "station");
  disk.fill("filler");
  ASSERT_EQ(disk.free_bytes(), 0);
  FolderLock lock;
  EXPECT_EQ(lock.take(),
            "Cannot lock this folder for the station: station.lock cannot be written here (the "
            "disk is full).");
  std::filesystem::remove("filler");
  EXPECT_EQ(lock.take(), "") << "with room again the lock is taken";
}

// A lock file whose content cannot be read, as a power cut soon after a start or another
// program can leave it: taken over when no process holds it, never while one does.
struct UnreadableLock {
  const char* name;
  const char* content;
};

class UnreadableLockFile : public testing::TestWithParam<UnreadableLock> {};

TEST_P(UnreadableLockFile, IsTakenOverOnlyWhenNoLiveProcessHoldsIt) {
  TempWorkDir dir;
  dir.add_pictures();
  std::ofstream("station.lock", std::ios::binary) << GetParam().content;
  {
    // Held by a live process (this test): refused.
    const int holder = ::open("station.lock", O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    Station refused("refused");
    EXPECT_EQ(refused.end_status(), 1) << refused.said();
    EXPECT_NE(refused.said().find(kAlreadyRunning), std::string::npos) << refused.said();
    ::close(holder);
  }
  EXPECT_EQ(file_text("station.lock"), GetParam().content);
  Station next("next");
  ASSERT_TRUE(Station::started()) << next.said();
  EXPECT_TRUE(next.running()) << next.said();
  // The station's own lock now, which a second start respects.
  EXPECT_NE(file_text("station.lock"), GetParam().content);
  Station second("second");
  EXPECT_EQ(second.end_status(), 1) << second.said();
  EXPECT_NE(second.said().find(kAlreadyRunning), std::string::npos) << second.said();
  next.signal(SIGTERM);
  EXPECT_EQ(next.end_status(), 0) << next.said();
}

INSTANTIATE_TEST_SUITE_P(EmptyAndGarbage, UnreadableLockFile,
                         testing::Values(UnreadableLock{"empty", ""},
                                         UnreadableLock{"garbage", "\x01\xffnot a lock\n"}),
                         [](const testing::TestParamInfo<UnreadableLock>& info) {
                           return std::string(info.param.name);
                         });

class EndingSignal : public testing::TestWithParam<int> {};

TEST_P(EndingSignal, RunsTheSameCloseAsExitAndTheLogSaysWhy) {
  TempWorkDir dir;
  dir.add_pictures();
  Station station("station");
  ASSERT_TRUE(Station::started()) << station.said();
  station.signal(GetParam());
  EXPECT_EQ(station.end_status(), 0) << station.said();
  EXPECT_EQ(last_log_line().substr(last_log_line().find(" info ") + 1),
            std::string("info [start-up] exit: SIG") + sigabbrev_np(GetParam()) + " received");
  // The folder's lock went with it: the next start runs.
  EXPECT_FALSE(std::filesystem::exists("station.lock"));
}

INSTANTIATE_TEST_SUITE_P(ShutdownLogoutAndCtrlC, EndingSignal,
                         testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                           return std::string("SIG") + sigabbrev_np(info.param);
                         });

}  // namespace
