// Time from process start until the main window shows, and until it lists all of today's
// rows, over a store of 1,000,000 records (10,000 of them today), with the longest stall of
// the event loop meanwhile and the peak memory. Beside it the floor: the sqlite3 command-line
// tool running the same query on the same file plus a bare Qt window. Then the same start
// while another program holds the file's lock (BEGIN EXCLUSIVE) for kHeldSeconds.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <utility>

#include "bench_support.h"
#include "common/date_time_text.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "shell/station.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRecords = 1'000'000;
constexpr int kToday = 10'000;
// Longer than the store's 5 s wait for a lock.
constexpr double kHeldSeconds = 7.0;

// The bench's own fixture file, written in one transaction (the station writes one per reading).
void build_database(const std::string& today) {
  create_database("Mydatabase1.db");
  sqlite3* db = nullptr;
  sqlite3_open("Mydatabase1.db", &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO device_data VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    const bool is_today = i % (kRecords / kToday) == 0;
    const std::string date = is_today ? today : "0" + std::to_string(1 + i % 9) + "-11-2026";
    const std::string time =
        "10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 50);
    const char* texts[] = {"GUEST",  "NAME",       "CONTACT",   "36.5°C",
                           "NORMAL", time.c_str(), date.c_str()};
    for (int c = 0; c < 7; ++c) sqlite3_bind_text(insert, c + 1, texts[c], -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// What a child reports through its pipe, in seconds.
struct Figures {
  double shown = 0;
  double listed = 0;
  double start_up = 0;       // the UI thread in start_up, before the event loop runs
  double longest_stall = 0;  // once the window is shown
  // Within the longest stall: what the UI thread worked itself, and how long it was ready
  // but waited for a core that other programs held.
  double stall_worked = 0;
  double stall_waited_for_core = 0;
  double stall_ended = 0;  // since the start
};

// The calling thread's time on a core and time ready in the run queue, as the kernel counts.
struct ThreadTimes {
  double on_core = 0;
  double in_queue = 0;
};
ThreadTimes thread_times() {
  std::ifstream schedstat("/proc/thread-self/schedstat");
  long long on_core_ns = 0, in_queue_ns = 0;
  schedstat >> on_core_ns >> in_queue_ns;
  return {on_core_ns * 1e-9, in_queue_ns * 1e-9};
}

// Reported at once: the station ends its process itself once its event loop quits.
[[noreturn]] void report_then_end(int report, const Figures& figures, int status) {
  [[maybe_unused]] const ssize_t ignored = write(report, &figures, sizeof figures);
  std::_Exit(status);
}

// Runs once, when the window it watches is first exposed (drawn on screen).
class FirstExposure : public QObject {
 public:
  FirstExposure(QWindow* window, std::function<void()> done) : done_(std::move(done)) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Expose && done_) std::exchange(done_, nullptr)();
    return false;
  }

 private:
  std::function<void()> done_;
};

// Child: start the station as the program does and run its real event loop; report when the
// window shows, when it lists every row, how long start_up kept the UI thread, and the
// longest gap between two ticks of a 10 ms timer on that loop from its start until every row
// is listed.
[[noreturn]] void child(int expected_rows, int report) {
  const auto t0 = Clock::now();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "station";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  Figures figures;
  const auto starting = Clock::now();
  Station station;
  if (station.start_up() != 0) std::_Exit(2);
  StationWindow* window = &station.window();
  window->show();
  figures.start_up = since(starting);
  bool shown = false;
  const auto report_and_end = [&](int status) { report_then_end(report, figures, status); };
  FirstExposure exposure(window->windowHandle(), [&] {
    figures.shown = since(t0);
    shown = true;
  });
  QObject::connect(station.dashboard().model, &QAbstractItemModel::rowsInserted, [&] {
    if (station.dashboard().model->rowCount() != expected_rows) return;
    figures.listed = since(t0);
    report_and_end(shown ? 0 : 3);
  });
  auto last_tick = Clock::now();
  ThreadTimes last_times = thread_times();
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = Clock::now();
    const ThreadTimes times = thread_times();
    const double gap = std::chrono::duration<double>(now - last_tick).count();
    if (gap > figures.longest_stall) {
      figures.longest_stall = gap;
      figures.stall_worked = times.on_core - last_times.on_core;
      figures.stall_waited_for_core = times.in_queue - last_times.in_queue;
      figures.stall_ended = since(t0);
    }
    last_tick = now;
    last_times = times;
  });
  probe.start(10);
  QTimer::singleShot(60'000, [&] { report_and_end(3); });
  application.exec();
  report_then_end(report, figures, 3);
}

// Child: the floor's window, a bare one, until its first exposure.
[[noreturn]] void bare_window(int report) {
  const auto t0 = Clock::now();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "bare";
  char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QWidget window;
  window.show();
  Figures figures;
  FirstExposure exposure(window.windowHandle(), [&] {
    figures.shown = figures.listed = since(t0);
    application.quit();
  });
  QTimer::singleShot(60'000, &application, &QApplication::quit);
  application.exec();
  [[maybe_unused]] const ssize_t ignored = write(report, &figures, sizeof figures);
  std::_Exit(figures.shown > 0 ? 0 : 3);
}

struct Run {
  double seconds;
  long peak_kib;
  int status;
  Figures figures;
};

template <typename Body>
Run timed_child(Body body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return {0, 0, -1, {}};
  const auto started = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    body(pipe_ends[1]);
  }
  close(pipe_ends[1]);
  Figures figures;
  [[maybe_unused]] const ssize_t got = read(pipe_ends[0], &figures, sizeof figures);
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  return {since(started), usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1, figures};
}

// Another program: holds the file's exclusive lock for the time, then lets go.
pid_t hold_lock_for(double seconds) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    sqlite3* db = nullptr;
    sqlite3_open("Mydatabase1.db", &db);
    const bool held = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    const char byte = held ? 1 : 0;
    [[maybe_unused]] const ssize_t ignored = write(ready[1], &byte, 1);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::_Exit(0);
  }
  close(ready[1]);
  char byte = 0;
  [[maybe_unused]] const ssize_t got = read(ready[0], &byte, 1);
  close(ready[0]);
  if (byte != 1) std::cout << "the holder did not get the lock\n";
  return pid;
}

void print_station(const char* what, const std::vector<Run>& runs, double floor) {
  std::vector<double> shown, listed, start_up, stall, worked, waited, ended;
  for (const Run& run : runs) {
    shown.push_back(run.figures.shown);
    listed.push_back(run.figures.listed);
    start_up.push_back(run.figures.start_up);
    stall.push_back(run.figures.longest_stall);
    worked.push_back(run.figures.stall_worked);
    waited.push_back(run.figures.stall_waited_for_core);
    ended.push_back(run.figures.stall_ended);
  }
  const double median_listed = bench::percentile(listed, 0.5);
  std::cout << "  " << what << ": window shown, median " << bench::percentile(shown, 0.5)
            << " s; all today's rows listed, median " << median_listed << " s ("
            << median_listed / floor << " x the floor); start_up on the UI thread, median "
            << bench::percentile(start_up, 0.5) * 1000
            << " ms; then the longest event-loop stall, median "
            << bench::percentile(stall, 0.5) * 1000 << " ms, worst "
            << bench::percentile(stall, 1.0) * 1000
            << " ms; within it the UI thread worked, median "
            << bench::percentile(worked, 0.5) * 1000 << " ms, worst "
            << bench::percentile(worked, 1.0) * 1000 << " ms, and waited for a core, median "
            << bench::percentile(waited, 0.5) * 1000 << " ms, worst "
            << bench::percentile(waited, 1.0) * 1000 << " ms; it ended, median, "
            << bench::percentile(ended, 0.5) << " s after the start\n";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const auto folder = bench::station_folder("station-bench-startup");
  std::filesystem::current_path(folder);
  const std::string today = today_text();
  build_database(today);

  std::vector<Run> free_runs, held_runs;
  std::vector<double> cli_times, bare_times;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Run run = timed_child([](int report) { child(kToday, report); });
    if (run.status != 0) std::cout << "run " << i << " failed with status " << run.status << "\n";
    free_runs.push_back(run);
    peak = std::max(peak, run.peak_kib);

    const std::string query = "SELECT * FROM device_data where DATE='" + today + "'";
    const Run cli = timed_child([&](int) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execlp("sqlite3", "sqlite3", "Mydatabase1.db", query.c_str(), nullptr);
      std::_Exit(127);
    });
    cli_times.push_back(cli.seconds);
    bare_times.push_back(timed_child([](int report) { bare_window(report); }).figures.shown);
  }
  for (int i = 0; i < runs; ++i) {
    const pid_t holder = hold_lock_for(kHeldSeconds);
    const Run run = timed_child([](int report) { child(kToday, report); });
    if (run.status != 0)
      std::cout << "held run " << i << " failed with status " << run.status << "\n";
    held_runs.push_back(run);
    waitpid(holder, nullptr, 0);
  }
  const double cli = bench::percentile(cli_times, 0.5);
  const double bare = bench::percentile(bare_times, 0.5);
  const double floor = cli + bare;
  std::cout << "start-up with " << kRecords << " records, " << kToday << " of them today, " << runs
            << " runs each:\n"
            << "  floor: sqlite3 CLI, same query, median " << cli
            << " s + a bare Qt window, median " << bare << " s = " << floor << " s\n";
  print_station("station", free_runs, floor);
  std::cout << "  peak memory " << peak / 1024 << " MiB (target <= 200 MiB)\n";
  std::cout << "  while another program holds the file's lock for " << kHeldSeconds << " s:\n";
  print_station("station", held_runs, floor);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
}
