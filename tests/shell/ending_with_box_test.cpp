// A signal of a shutdown, a logout or Ctrl+C that comes while a box waits for the operator
// ends the station as cleanly as without one: status 0, its port closed, the log's last line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "common/app_state.h"
#include "device_link/reader/reader.h"
#include "records/reading_spool.h"
#include "common/diagnostics.h"
#include "shell/ending_signals.h"
#include "shell/station.h"
#include "support/pty_pair.h"
#include "support/ended_process.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kDatabaseFile = "Mydatabase1.db";

using namespace std::chrono_literals;

QAction* settings_entry(const QString& text) {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* window = qobject_cast<QMainWindow*>(top))
      for (QAction* menu : window->menuBar()->actions())
        for (QAction* entry : menu->menu()->actions())
          if (entry->text() == text) return entry;
  return nullptr;
}

QPushButton* button_named(const QString& text) {
  for (QWidget* top : QApplication::topLevelWidgets())
    for (QPushButton* button : top->findChildren<QPushButton*>())
      if (button->text() == text && button->isVisible()) return button;
  return nullptr;
}

struct BoxCase {
  const char* name;
  void (*before_start)();  // in the working folder
  void (*once_running)();  // on the UI thread, once the event loop runs
};

// An earlier version's text spool holds one reading: the start saves it and says so in a box.
void leave_a_reading_to_save() {
  std::ofstream(text_spool_path(kDatabaseFile))
      << "GUEST\tNAME\tCONTACT\t36.5°C\tNORMAL\t10:00:00\t01-01-2024\n";
}

// The device has not told its settings, so Write Configuration explains that in a box.
void open_a_device_configuration_box() {
  settings_entry("Device Configuration")->trigger();
  QTimer::singleShot(0, [] { button_named("Write Configuration")->click(); });
}

const BoxCase kBoxes[] = {
    {"SpoolNotice", leave_a_reading_to_save, [] {}},
    {"DeviceConfiguration", [] {}, open_a_device_configuration_box},
};

// What the child process needs once Qt runs: plain data, since a start-up routine takes no
// captures.
struct ChildPlan {
  const BoxCase* box = nullptr;
  std::string port;
  int box_open_fd = -1;
} plan;

// Once the event loop runs, the reader opens the device's port and the box opens; from inside
// the box's own loop the parent is told.
void once_running(Station& station) {
  auto* watch = new QTimer(QCoreApplication::instance());
  QObject::connect(watch, &QTimer::timeout, [watch, &station] {
    if (!station.reader().running()) return;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!qobject_cast<QMessageBox*>(top) || !top->isVisible()) continue;
      [[maybe_unused]] const ssize_t told = write(plan.box_open_fd, "b", 1);
      watch->stop();
      return;
    }
  });
  watch->start(20);
  QTimer::singleShot(0, [&station] {
    station.reader().start(plan.port);
    plan.box->once_running();
  });
}

// The station as its entry point runs it, with the signals' wiring, the event loop and the
// ordered shutdown.
[[noreturn]] void run_station_in_child() {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  open_station_log();
  int argc = 1;
  char name[] = "station";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Station station;
  if (!station.lock_folder().empty()) std::_Exit(101);
  end_on_signals(
      [&station](const std::string& signal_name) { station.close(signal_name + " received"); });
  if (station.start_up() != 0) std::_Exit(102);
  station.window().show();
  once_running(station);
  application.exec();
  std::_Exit(station.shut_down());
}

// Its exit code, or 128 + the signal that ended it; -1 when it runs on past the time.
int end_status(pid_t pid, std::chrono::seconds limit) {
  const int status = exit_status_within(pid, limit);
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return status;
}

struct Case {
  const BoxCase* box;
  int signal;
};

class EndingWithABoxOpen : public testing::TestWithParam<Case> {};

TEST_P(EndingWithABoxOpen, EndsWithStatusZeroThePortClosedAndTheLastLogLine) {
  TempWorkDir dir;
  dir.add_pictures();
  GetParam().box->before_start();
  PtyPair device;
  int box_open[2];
  ASSERT_EQ(pipe(box_open), 0);
  plan = {GetParam().box, device.slave_path(), box_open[1]};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(box_open[0]);
    run_station_in_child();
  }
  close(box_open[1]);
  pollfd ready{box_open[0], POLLIN, 0};
  const bool box_shown = poll(&ready, 1, 20'000) == 1;
  close(box_open[0]);
  if (!box_shown) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << "no box showed; log:\n" << file_text("logs/station.log");
  }

  kill(pid, GetParam().signal);
  EXPECT_EQ(end_status(pid, 10s), 0) << file_text("logs/station.log");
  const std::string log = file_text("logs/station.log");
  EXPECT_NE(log.find("port " + device.slave_path() + " closed"), std::string::npos) << log;
  const std::string last = last_log_line();
  EXPECT_TRUE(last.ends_with(std::string("info [start-up] exit: SIG") +
                             sigabbrev_np(GetParam().signal) + " received"))
      << last;
  EXPECT_FALSE(std::filesystem::exists("station.lock"));
  // Nobody holds the port any more.
  const int port = open(device.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  EXPECT_GE(port, 0) << std::strerror(errno);
  if (port >= 0) close(port);
}

std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const BoxCase& box : kBoxes)
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) cases.push_back({&box, signal});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EachSignalEachBox, EndingWithABoxOpen, testing::ValuesIn(every_case()),
                         [](const testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.box->name) + "_SIG" +
                                  sigabbrev_np(info.param.signal);
                         });

}  // namespace
