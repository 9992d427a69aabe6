// An idle station: started as the program starts, connected to a device that sends nothing,
// then watched for 10 s beside a bare Qt window watched the same way. Prints the CPU time and
// the wake-ups (voluntary context switches, counted per thread) of each, and the station's
// busy threads; the station's goal is to be within 5 ms and 3 wake-ups of the bare window.
// Argument: the seconds watched (default 10).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench_support.h"
#include "common/diagnostics.h"
#include "device_link/reader/reader.h"
#include "shell/qt_messages.h"
#include "shell/station.h"

namespace {

struct Figures {
  double cpu_ms = 0;
  long wakeups = 0;
  int threads = 0;
};

// One thread's time on a CPU (schedstat, in ns) and its voluntary switches.
struct ThreadFigures {
  std::string name;
  double cpu_ms = 0;
  long wakeups = 0;
};
using Threads = std::map<std::string, ThreadFigures>;  // by thread id

Threads threads_of(pid_t pid) {
  Threads threads;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    ThreadFigures& figures = threads[task.path().filename().string()];
    std::ifstream(task.path() / "comm") >> figures.name;
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu_ns = 0;
    if (schedstat >> on_cpu_ns) figures.cpu_ms = on_cpu_ns / 1e6;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        figures.wakeups = std::stol(line.substr(line.find(':') + 1));
    }
  }
  return threads;
}

// What each thread spent between the two looks, summed: a thread that ended meanwhile is
// left out rather than subtracted, and one that began counts from zero.
Figures spent(const Threads& before, const Threads& after, bool per_thread) {
  Figures total;
  for (const auto& [id, now] : after) {
    const auto then = before.find(id);
    const ThreadFigures start = then == before.end() ? ThreadFigures{} : then->second;
    const double cpu_ms = now.cpu_ms - start.cpu_ms;
    const long wakeups = now.wakeups - start.wakeups;
    if (per_thread && (wakeups > 0 || cpu_ms > 0.01))
      std::printf("      thread %-16s %8.2f ms CPU  %5ld wake-ups\n", now.name.c_str(), cpu_ms,
                  wakeups);
    total.cpu_ms += cpu_ms;
    total.wakeups += wakeups;
    ++total.threads;
  }
  return total;
}

[[noreturn]] void bare_window() {
  int argc = 1;
  char name[] = "bare";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QWidget window;
  window.resize(1366, 768);
  window.show();
  std::_Exit(application.exec());
}

// As the program starts, then connected to the port as the COM dialog's OK connects it.
[[noreturn]] void station(const std::string& port) {
  open_station_log();
  route_qt_messages();
  int argc = 1;
  char name[] = "station";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Station station;
  if (station.start_up() != 0) std::_Exit(2);
  station.window().show();
  station.reader().start(port);
  std::_Exit(application.exec());
}

template <typename Body>
pid_t start(Body body) {
  const pid_t pid = fork();
  if (pid == 0) body();
  return pid;
}

void print(const char* what, const Figures& f) {
  std::printf("  %-28s %8.2f ms CPU  %5ld wake-ups  (%d threads)\n", what, f.cpu_ms, f.wakeups,
              f.threads);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const auto folder = bench::station_folder("station-bench-idle");
  std::filesystem::current_path(folder);
  std::string port;
  const int device = bench::open_pty_master(port);  // held open, never written: silent

  const pid_t bare = start(bare_window);
  const pid_t idle_station = start([&] { station(port); });
  // Past start-up: the window shown, the database made, the port open.
  std::this_thread::sleep_for(std::chrono::seconds(5));
  for (const pid_t pid : {bare, idle_station}) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      std::printf("a program ended before it was watched (status %d)\n", status);
      return 1;
    }
  }
  const Threads bare_before = threads_of(bare);
  const Threads station_before = threads_of(idle_station);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Threads bare_after = threads_of(bare);
  const Threads station_after = threads_of(idle_station);

  std::printf("idle for %d s, offscreen, counted per thread:\n", seconds);
  const Figures bare_spent = spent(bare_before, bare_after, false);
  print("bare Qt window", bare_spent);
  const Figures station_spent = spent(station_before, station_after, false);
  print("station, silent device", station_spent);
  spent(station_before, station_after, true);
  std::printf("  station - bare: %.2f ms CPU (goal <= 5), %ld wake-ups (goal <= 3)\n",
              station_spent.cpu_ms - bare_spent.cpu_ms, station_spent.wakeups - bare_spent.wakeups);

  for (const pid_t pid : {bare, idle_station}) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(device);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
}
