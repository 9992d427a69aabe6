// How the station program ends at the edges of its display: no display at the start, the
// display lost while it runs, and --help and --version, which need none.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/ended_process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// A process run under env with these changes to the environment, its output in files.
class Program {
 public:
  Program(const std::vector<std::string>& env_changes, const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{"env"};
    words.insert(words.end(), env_changes.begin(), env_changes.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "env", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove(out_, ignored);
    std::filesystem::remove(err_, ignored);
  }

  // Its exit code, or 128 + the signal that ended it; -1 when it runs on past the time.
  int end_status(std::chrono::seconds limit = 10s) {
    const int status = exit_status_within(pid_, limit);
    ended_ = status != -1;
    return status;
  }
  std::string out() const { return file_text(out_); }
  std::string err() const { return file_text(err_); }

 private:
  // Beside the working folder, so a check that nothing is made there sees only the station.
  std::string out_ =
      (std::filesystem::temp_directory_path() / ("station-out-" + std::to_string(getpid())))
          .string();
  std::string err_ =
      (std::filesystem::temp_directory_path() / ("station-err-" + std::to_string(getpid())))
          .string();
  pid_t pid_ = -1;
  bool ended_ = false;
};

// No display at all, as a station started from a text console or a service sees it.
const std::vector<std::string> kNoDisplay = {"-u", "DISPLAY",        "-u", "WAYLAND_DISPLAY",
                                             "-u", "QT_QPA_PLATFORM"};

struct OptionCase {
  const char* option;
  const char* first_words;
};

class StationOption : public testing::TestWithParam<OptionCase> {};

TEST_P(StationOption, PrintsAndEndsWithoutADisplayAndMakesNothing) {
  TempWorkDir dir;
  Program station(kNoDisplay, {STATION_PATH, GetParam().option});
  EXPECT_EQ(station.end_status(), 0) << station.err();
  EXPECT_TRUE(station.out().starts_with(GetParam().first_words)) << station.out();
  EXPECT_EQ(station.err(), "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(HelpAndVersion, StationOption,
                         testing::Values(OptionCase{"--help", "Usage: meridal-station"},
                                         OptionCase{"--version", "meridal-station 1."}),
                         [](const auto& info) { return std::string(info.param.option + 2); });

struct MissingDisplayCase {
  const char* name;
  std::vector<std::string> env;
  const char* display_words;
};

class MissingDisplay : public testing::TestWithParam<MissingDisplayCase> {};

TEST_P(MissingDisplay, SaysSoInOneLineAndEndsWithStatusOne) {
  if (std::filesystem::exists("/tmp/.X11-unix/X9753")) GTEST_SKIP() << "display :9753 exists";
  TempWorkDir dir;
  dir.add_pictures();
  std::vector<std::string> env = GetParam().env;
  env.insert(env.begin(), kNoDisplay.begin(), kNoDisplay.end());
  Program station(env, {STATION_PATH});
  EXPECT_EQ(station.end_status(), 1);
  EXPECT_EQ(station.err(), std::string("station: cannot open the display ") +
                               GetParam().display_words +
                               ": the station needs a graphical session\n");
  EXPECT_NE(last_log_line().find("cannot open the display"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    NoneSetOrNoneThere, MissingDisplay,
    testing::Values(MissingDisplayCase{"NoneSet", {}, "(DISPLAY is not set)"},
                    // A display number no X server of a test or a desktop takes.
                    MissingDisplayCase{"NoneThere", {"DISPLAY=:9753"}, ":9753"}),
    [](const auto& info) { return std::string(info.param.name); });

// An X server of the test's own, on a free display number.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int number_pipe[2];
    if (pipe(number_pipe) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, number_pipe[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string fd = std::to_string(number_pipe[1]);
    // -noreset: the probe below is the server's first client, and its leaving must not reset
    // the server while the station connects.
    std::string program = "Xvfb", displayfd = "-displayfd", nolisten = "-nolisten", tcp = "tcp",
                noreset = "-noreset", screen = "-screen", zero = "0", size = "1024x768x24";
    char* argv[] = {program.data(), displayfd.data(), fd.data(),   nolisten.data(), tcp.data(),
                    noreset.data(), screen.data(),    zero.data(), size.data(),     nullptr};
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(number_pipe[1]);
    std::string number;
    char c = 0;
    pollfd ready{number_pipe[0], POLLIN, 0};
    while (poll(&ready, 1, 10'000) == 1 && read(number_pipe[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(number_pipe[0]);
    // Xvfb names its display before it has finished starting: wait until it answers.
    if (!number.empty() && answers(":" + number)) name_ = ":" + number;
  }
  ~VirtualDisplay() { stop(); }
  const std::string& name() const { return name_; }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  static bool answers(const std::string& display) {
    const std::string probe = "xwininfo -root -display " + display + " >/dev/null 2>&1";
    return eventually([&] { return std::system(probe.c_str()) == 0; }, 30s, 20ms);
  }

  pid_t pid_ = -1;
  std::string name_;
};

TEST(LostDisplay, EndsWithAFailingStatusAndTheLogSaysWhy) {
  TempWorkDir dir;
  dir.add_pictures();
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  Program station({"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"}, {STATION_PATH});
  // Today's records are listed once the window runs its event loop.
  ASSERT_TRUE(log_says("today's records listed", 60s)) << file_text("logs/station.log");
  display.stop();
  const int status = station.end_status();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1) << "it ran on without its display";
  EXPECT_NE(
      last_log_line().find("error [start-up] exit: Qt ended the station: The X11 connection broke"),
      std::string::npos)
      << last_log_line();
}

// Whether a window of that name is on the display's screen.
bool shown_on(const std::string& display, const std::string& name) {
  const std::string command = "xwininfo -display " + display + " -name " + name + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string said;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) said += buffer;
  pclose(pipe);
  return said.find("IsViewable") != std::string::npos;
}

// An operator who started the station from a menu sees no stderr: the reason is in a box.
TEST(StartFailure, IsShownInABoxWhereAScreenExists) {
#ifdef __SANITIZE_ADDRESS__
  // In the whole sanitizer run only, the station's Qt cannot open this fresh display; alone
  // the test passes under the sanitizers too. The run without them keeps the check.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  TempWorkDir dir;
  dir.add_pictures();
  std::filesystem::remove("Logo1.ico");
  VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  Program station({"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb"}, {STATION_PATH});
  EXPECT_TRUE(eventually([&] { return shown_on(display.name(), "Meridal"); }, 60s, 20ms))
      << "no box named Meridal on the screen";
  EXPECT_NE(station.err().find("Logo1.ico"), std::string::npos) << station.err();
  // The box waits for OK; the station ends when it is pressed, or here when it is killed.
  EXPECT_EQ(station.end_status(0s), -1);
}

}  // namespace
