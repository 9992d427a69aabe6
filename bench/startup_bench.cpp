// Time from process start until the main window shows all of today's rows, over a store of
// 1,000,000 records (10,000 of them today), and the peak memory; beside it the sqlite3
// command-line tool running the same query on the same file.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <cstring>
#include <iostream>

#include "bench_support.h"
#include "common/date_time_text.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "shell/station_window.h"

namespace {

constexpr int kRecords = 1'000'000;
constexpr int kToday = 10'000;

// The bench's own fixture file, written in one transaction (the station writes one per reading).
void build_database(const std::string& today) {
  database_creation("Mydatabase1.db");
  sqlite3* db = nullptr;
  sqlite3_open("Mydatabase1.db", &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO device_data VALUES(?,?,?,?,?,?,?)", -1, &insert, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    const bool is_today = i % (kRecords / kToday) == 0;
    const std::string date = is_today ? today : "0" + std::to_string(1 + i % 9) + "-11-2026";
    const std::string time = "10:" + std::to_string(10 + i % 50) + ":" + std::to_string(10 + i % 50);
    const char* texts[] = {"GUEST", "NAME", "CONTACT", "36.5°C", "NORMAL", time.c_str(), date.c_str()};
    for (int c = 0; c < 7; ++c) sqlite3_bind_text(insert, c + 1, texts[c], -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// Child: start the station as the program does and stop once the window shows every row.
[[noreturn]] void child(int expected_rows) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int argc = 1;
  char name[] = "station";
  char* argv[] = {name, nullptr};
  const auto t0 = std::chrono::steady_clock::now();
  QApplication application(argc, argv);
  const auto t1 = std::chrono::steady_clock::now();
  StationWindow* window = nullptr;
  if (start_up(window) != 0) std::_Exit(2);
  const auto t2 = std::chrono::steady_clock::now();
  window->show();
  const bool shown = QTest::qWaitForWindowExposed(window);
  const auto t3 = std::chrono::steady_clock::now();
  if (getenv("BENCH_PHASES"))
    std::cerr << "app " << std::chrono::duration<double>(t1 - t0).count() << " start_up "
              << std::chrono::duration<double>(t2 - t1).count() << " show "
              << std::chrono::duration<double>(t3 - t2).count() << std::endl;
  std::_Exit(shown && dashboard()->model->rowCount() == expected_rows ? 0 : 3);
}

struct Run {
  double seconds;
  long peak_kib;
  int status;
};

template <typename Body>
Run timed_child(Body body) {
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) body();
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  const auto folder = bench::station_folder("station-bench-startup");
  std::filesystem::current_path(folder);
  const std::string today = today_text();
  build_database(today);

  std::vector<double> station_times, cli_times;
  long peak = 0;
  for (int i = 0; i < runs; ++i) {
    const Run run = timed_child([] { child(kToday); });
    if (run.status != 0) std::cout << "run " << i << " failed with status " << run.status << "\n";
    station_times.push_back(run.seconds);
    peak = std::max(peak, run.peak_kib);

    const std::string query = "SELECT * FROM device_data where DATE='" + today + "'";
    const Run cli = timed_child([&] {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execlp("sqlite3", "sqlite3", "Mydatabase1.db", query.c_str(), nullptr);
      std::_Exit(127);
    });
    cli_times.push_back(cli.seconds);
  }
  const double station = bench::percentile(station_times, 0.5);
  const double cli = bench::percentile(cli_times, 0.5);
  std::cout << "start-up with " << kRecords << " records, " << kToday << " of them today, "
            << runs << " runs:\n"
            << "  station: median " << station << " s (target <= 1.0 s), peak memory "
            << peak / 1024 << " MiB (target <= 200 MiB)\n"
            << "  sqlite3 CLI, same query: median " << cli << " s; station / CLI = "
            << station / cli << " (target <= 2)\n";
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
}
