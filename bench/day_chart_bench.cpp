// The History window's chart of a busy day: a store holding one day of readings spread over
// the day in all four bands (some stored in °F), listed by Search, then timed from the press
// of "Chart" until both charts have been painted, offscreen. Each day size runs in a fresh
// child process so that its peak memory is its own.
//
//   day_chart_bench [readings ...]        (default 20000 100000)
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QtCharts/QChartView>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "history/history_window.h"
#include "records/reading_rules.h"

namespace {

using Clock = std::chrono::steady_clock;
const QDate kDay(2024, 3, 5);
constexpr const char* kDayText = "05-03-2024";

// Arrivals from 06:00 to 22:00 with a rush around 08:00; NORMAL mostly, drifting down by
// 0.3 °C over the day; one reading in twenty stored in °F.
void store_day(const std::string& database, int readings) {
  database_creation(database);
  sqlite3* db = nullptr;
  sqlite3_open(database.c_str(), &db);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO device_data VALUES('GUEST','NAME','CONTACT',?,?,?,?)", -1,
                     &insert, nullptr);
  std::mt19937 random(20240305);
  std::normal_distribution<double> rush(8 * 3600, 1200);
  std::uniform_int_distribution<int> day(6 * 3600, 22 * 3600 - 1);
  std::normal_distribution<double> body(36.7, 0.45);
  for (int i = 0; i < readings; ++i) {
    const int second = i % 4 == 0 ? std::clamp(static_cast<int>(rush(random)), 0, 86399)
                                   : day(random);
    const double celsius = body(random) - 0.3 * second / 86400.0;
    const Band band = *band_of(celsius);
    const std::string temp = i % 20 == 0 ? fahrenheit_display(celsius) + "°F"
                                         : celsius_display(celsius) + "°C";
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                  second % 60);
    const std::string values[] = {temp, look_of(band).status, time, kDayText};
    for (int c = 0; c < 4; ++c)
      sqlite3_bind_text(insert, c + 1, values[c].c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::exit(1);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

QAbstractButton* button(QWidget* window, const QString& text) {
  for (auto* candidate : window->findChildren<QAbstractButton*>())
    if (candidate->text() == text) return candidate;
  std::exit(1);
}

QWidget* titled(const QString& title) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->windowTitle() == title) return window;
  return nullptr;
}

// Notes when a chart view's viewport has been painted.
class PaintWatch : public QObject {
 public:
  int painted = 0;
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Paint && target->parent() &&
        qobject_cast<QChartView*>(target->parent()))
      ++painted;
    return false;
  }
};

int run_child(int readings) {
  bench::offscreen_app();
  std::filesystem::current_path(bench::station_folder("station-bench-day-chart"));
  store_day(app().database_path, readings);
  history();
  QWidget* window = titled("History");
  window->findChild<QDateEdit*>()->setDate(kDay);
  button(window, "Search")->click();
  bench::pump_until([] { return false; }, 200);
  const long before_kib = bench::current_rss_kib();

  PaintWatch watch;
  qApp->installEventFilter(&watch);
  const auto pressed = Clock::now();
  button(window, "Chart")->click();
  if (!bench::pump_until([&] { return watch.painted >= 2; }, 60000)) return 1;
  const double seconds = std::chrono::duration<double>(Clock::now() - pressed).count();
  const long after_kib = bench::current_rss_kib();
  std::printf("%.3f %ld %ld %ld\n", seconds, before_kib, after_kib, bench::peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(std::atoi(argv[2]));
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {20'000, 100'000};
  for (const int readings : sizes) {
    int out[2];
    if (pipe(out) != 0) return 1;
    const pid_t child = fork();
    if (child == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execl("/proc/self/exe", "day_chart_bench", "--child", std::to_string(readings).c_str(),
            nullptr);
      _exit(127);
    }
    close(out[1]);
    char line[256] = {};
    const ssize_t n = read(out[0], line, sizeof line - 1);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    double seconds = 0;
    long before = 0, after = 0, peak = 0;
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        std::sscanf(line, "%lf %ld %ld %ld", &seconds, &before, &after, &peak) != 4) {
      std::cerr << readings << " readings: the chart did not show\n";
      return 1;
    }
    std::printf("%d readings: press to chart shown %.3f s; rss %ld MiB listed -> %ld MiB "
                "charted; peak %ld MiB\n",
                readings, seconds, before / 1024, after / 1024, peak / 1024);
  }
  return 0;
}
