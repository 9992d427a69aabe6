// The History window's chart of a busy day: a store holding one realistic day of readings in
// all four bands (some stored in °F), listed by Search, then timed from the press of "Chart"
// until both charts have been painted, offscreen. Each day size runs in a fresh
// child process so that its peak memory is its own.
//
//   day_chart_bench [readings ...]        (default 20000 100000)
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QtCharts/QChartView>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "../tools/realistic_day.h"
#include "bench_support.h"
#include "history/ui/history_window.h"

namespace {

using Clock = std::chrono::steady_clock;
const QDate kDay(2024, 3, 5);
constexpr const char* kDayText = "05-03-2024";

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
  const std::string database = "Mydatabase1.db";
  create_database(database);
  insert_records(database, realistic_day(kDayText, readings));
  SiteStatusLine no_site;  // no site configured: the window shows no line
  OffUiThreadCalls store_calls;
  open_history_window(database, no_site, store_calls);
  QWidget* window = titled("History");
  window->findChild<QDateEdit*>()->setDate(kDay);
  button(window, "Search")->click();
  // Search reads off the UI thread and takes presses again once it has listed.
  bench::pump_until([&] { return button(window, "Search")->isEnabled(); }, 60000);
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
    std::printf(
        "%d readings: press to chart shown %.3f s; rss %ld MiB listed -> %ld MiB "
        "charted; peak %ld MiB\n",
        readings, seconds, before / 1024, after / 1024, peak / 1024);
  }
  return 0;
}
