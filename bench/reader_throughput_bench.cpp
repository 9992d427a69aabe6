// Lines per second through the reader with the UI applying every change, the memory at
// the end, and the CPU time of an open reader on a silent device.
// reader_throughput_bench [LINES] [--log]: with --log the station log is open, as at a station.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

#include "bench_support.h"
#include "../tests/support/write_all.h"
#include "common/app_state.h"
#include "common/diagnostics.h"
#include "device_link/reader/reader.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "shell/widget_screen.h"

namespace {

// Drains what the reader writes so its replies never block it.
void drain(int fd, const bool& stop) {
  char buffer[4096];
  while (!stop) {
    pollfd in{fd, POLLIN, 0};
    // A pty master with no open slave can report a hang-up and fail its reads at once; the short
    // sleep keeps the loop from spinning then.
    if (poll(&in, 1, 100) > 0 && ::read(fd, buffer, sizeof buffer) <= 0) usleep(1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int kLines = 1'000'000;
  bool log_open = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log") == 0)
      log_open = true;
    else
      kLines = std::atoi(argv[i]);
  }
  StationParts parts;
  bench::station_dashboard(parts, "station-bench-throughput");
  const auto site = bench::site_from_environment(parts.state.database_path);
  if (log_open && !open_station_log()) return 1;

  std::string slave;
  const int master = bench::open_pty_master(slave);
  bool stop_drain = false;
  std::thread drainer(drain, master, std::cref(stop_drain));

  parts.reader.start(slave);
  bench::pump_until([] { return false; }, 300);

  // Idle: a reader open on a silent device.
  const double idle_before = bench::cpu_seconds();
  QEventLoop idle;
  QTimer::singleShot(10'000, &idle, &QEventLoop::quit);
  idle.exec();
  const double idle_ms = (bench::cpu_seconds() - idle_before) * 1000;

  const char* kinds[] = {"MAC24:6F:28:AB:CD:EF\r\n",
                         "Wifi Connected\r\n",
                         "WiFi Disconnected\r\n",
                         "Success\r\n",
                         "200\r\n",
                         "-1\r\n",
                         "nothing matches this line at all\r\n"};
  std::string lines;
  lines.reserve(static_cast<std::size_t>(kLines) * 24);
  for (int i = 0; i < kLines - 1; ++i) lines += kinds[i % 7];
  lines += "MACFF:FF:FF:FF:FF:FF\r\n";

  const long rss_before = bench::current_rss_kib();
  const auto started = std::chrono::steady_clock::now();
  std::thread writer([&] { write_all(master, lines); });
  const bool all = bench::pump_until(
      [&] { return parts.dashboard.macshow1->text() == "FF:FF:FF:FF:FF:FF"; }, 600'000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  writer.join();

  std::cout << "station log: " << (log_open ? "open" : "not open") << "\n"
            << "reader throughput: " << kLines << " lines in " << seconds
            << " s = " << static_cast<long>(kLines / seconds) << " lines/s (target >= 50000)"
            << (all ? "" : "  [DID NOT FINISH]") << "\n"
            << "memory: rss before " << rss_before / 1024 << " MiB, after "
            << bench::current_rss_kib() / 1024 << " MiB, peak " << bench::peak_rss_kib() / 1024
            << " MiB (the bench holds the 22 MiB of lines it sends)\n"
            << "idle: " << idle_ms << " ms CPU in 10 s with a reader open on a silent device "
            << "(target <= 20 ms)\n";
  stop_drain = true;
  drainer.join();
  std::cout.flush();
  close_station_log();
  std::_Exit(0);
}
