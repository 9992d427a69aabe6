// Latency of one body reading, for readings sent one after another: from its line written on
// the pty to its row listed, to the reading safe on the disk (the row no longer shown as being
// saved), and to its record committed in the database (the row marked saved, once the writer's
// transaction committed). `reading_latency_bench N [SYNC_DELAY_MS]`: with a delay, every sync
// waits that long first, as on a slow disk (in a build with the tests).
#include <poll.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/app_state.h"
#include "device_link/reader/reader.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "shell/widget_screen.h"
#ifdef BENCH_SLOW_SYNC
#include "support/slow_sync.h"
#endif

namespace {

// Waits for the reader's first write (the configuration request): its port is then open.
bool await_station(int master) {
  pollfd in{master, POLLIN, 0};
  while (poll(&in, 1, 5000) > 0) {
    char buffer[64];
    if (::read(master, buffer, sizeof buffer) > 0) return true;
  }
  return false;
}

struct Latency {
  double listed_ms = -1;
  double written_ms = -1;
  double committed_ms = -1;
};

// Writes the line and runs the UI until its row is in the model and saved.
Latency reading_latency(int master, const std::string& line, RecordTableModel& model) {
  Latency latency;
  const auto written = std::chrono::steady_clock::now();
  const auto since_written = [&] {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - written)
        .count();
  };
  const int rows_before = model.rowCount();
  QEventLoop loop;
  const auto check = [&] {
    if (model.rowCount() == rows_before) return;
    if (latency.listed_ms < 0) latency.listed_ms = since_written();
    if (latency.written_ms < 0 && model.row_at(0).written) latency.written_ms = since_written();
    if (model.row_at(0).saved) {
      latency.committed_ms = since_written();
      loop.quit();
    }
  };
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, &loop, check);
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &loop, check);
  QTimer::singleShot(10'000, &loop, [&loop] { loop.exit(1); });
  if (::write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  if (loop.exec() != 0) return {};
  return latency;
}

// The store's insert alone, into a file of its own in the same folder: the part of the
// latency that belongs to the engine's durable commit.
double median_insertion_ms(int count) {
  const std::string probe = "commit_probe.db";
  create_database(probe);
  const Record record{kGuest,   kNamePlaceholder, kContactPlaceholder, "36.5°C",
                      "NORMAL", "10:00:00",       "15-12-2026"};
  std::vector<double> times;
  for (int i = 0; i < count; ++i) {
    const auto started = std::chrono::steady_clock::now();
    insert_record(probe, record);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count());
  }
  return bench::percentile(times, 0.5);
}

}  // namespace

int main(int argc, char** argv) {
  const int kReadings = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int sync_delay_ms = argc > 2 ? std::atoi(argv[2]) : 0;
#ifdef BENCH_SLOW_SYNC
  slow_sync::set_delay(std::chrono::milliseconds(sync_delay_ms));
#else
  if (sync_delay_ms > 0) {
    std::cerr << "a sync delay needs a build with the tests\n";
    return 1;
  }
#endif
  StationParts parts;
  bench::station_dashboard(parts, "station-bench-reading-latency");
  const auto site = bench::site_from_environment(parts.state.database_path);
  RecordTableModel& model = *parts.dashboard.model;

  std::string slave;
  const int master = bench::open_pty_master(slave);
  parts.reader.start(slave);
  if (!await_station(master)) {
    std::cerr << "the reader did not open " << slave << "\n";
    return 1;
  }
  bench::pump_until([] { return false; }, 200);

  const char* temperatures[] = {"35.1", "36.5", "37.5", "38.2"};
  std::vector<double> listed, written, committed;
  for (int i = 0; i < kReadings; ++i) {
    const std::string line =
        "T body " + std::to_string(i + 1) + " " + temperatures[i % 4] + " weak 0\r\n";
    const Latency latency = reading_latency(master, line, model);
    if (latency.committed_ms < 0) {
      std::cerr << "reading " << i + 1 << " was not listed and saved\n";
      return 1;
    }
    listed.push_back(latency.listed_ms);
    written.push_back(latency.written_ms);
    committed.push_back(latency.committed_ms);
  }

  int stored = 0;
  all_records(parts.state.database_path, [&](const StoredRecord&) { ++stored; });
  int unsaved = 0;
  for (int row = 0; row < model.rowCount(); ++row) unsaved += model.row_at(row).saved ? 0 : 1;

  std::cout << "every sync " << sync_delay_ms << " ms late\n"
            << "reading latency over " << kReadings << " readings, line to row listed: "
            << "median " << bench::percentile(listed, 0.5) << " ms (target <= 15), "
            << "p99 " << bench::percentile(listed, 0.99) << " ms (target <= 50), "
            << "max " << bench::percentile(listed, 1.0) << " ms\n"
            << "line to reading safe on the disk: "
            << "median " << bench::percentile(written, 0.5) << " ms, "
            << "p99 " << bench::percentile(written, 0.99) << " ms, "
            << "max " << bench::percentile(written, 1.0) << " ms\n"
            << "line to record committed in the database: "
            << "median " << bench::percentile(committed, 0.5) << " ms, "
            << "p99 " << bench::percentile(committed, 0.99) << " ms, "
            << "max " << bench::percentile(committed, 1.0) << " ms\n"
            << "records in the file " << stored << ", rows listed " << model.rowCount()
            << ", rows not saved " << unsaved << "\n"
            << "the store's insert alone (same folder): median " << median_insertion_ms(200)
            << " ms\n";
  std::cout.flush();
  std::_Exit(stored == kReadings && unsaved == 0 ? 0 : 1);
}
