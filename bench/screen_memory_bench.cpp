// Peak memory while the device floods the screen channel: a listing that never closes with
// the Wifi configuration window open, then bursts of lines just under 64 KiB while the UI
// thread is stalled. Both must leave the peak flat.
#include <unistd.h>

#include <QPlainTextEdit>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

#include "bench_support.h"
#include "../tests/support/write_all.h"
#include "device_link/reader/reader.h"
#include "device_settings/ui/wifi_dialog.h"
#include "shell/ui/dashboard.h"
#include "shell/widget_screen.h"

namespace {

// Writes `count` lines made by `line`, a chunk at a time, so the bench holds no big buffer.
void write_lines(int fd, int count, const std::function<std::string(int)>& line) {
  std::string chunk;
  for (int i = 0; i < count; ++i) {
    chunk += line(i);
    if (chunk.size() >= 64 * 1024) {
      write_all(fd, chunk);
      chunk.clear();
    }
  }
  write_all(fd, chunk);
}

void drain(int fd, const std::atomic<bool>& stop) {
  char buffer[4096];
  while (!stop) {
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, 100) > 0 && ::read(fd, buffer, sizeof buffer) <= 0) usleep(1000);
  }
}

long mib(long kib) { return kib / 1024; }

// Samples the resident size while the UI thread does nothing at all.
long stall_and_sample_rss(int seconds) {
  long highest = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    highest = std::max(highest, bench::current_rss_kib());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return highest;
}

}  // namespace

int main(int argc, char** argv) {
  const int kListingLines = argc > 1 ? std::atoi(argv[1]) : 1'000'000;
  const int kBurstLines = argc > 2 ? std::atoi(argv[2]) : 2'000;
  StationParts parts;
  bench::station_dashboard(parts, "station-bench-screen-memory");
  open_wifi_configuration(nullptr, parts.state.device, parts.dialogs.wifi);
  QPlainTextEdit* scan_list = parts.dialogs.wifi.get()->wscr;

  std::string slave;
  const int master = bench::open_pty_master(slave);
  std::atomic<bool> stop_drain{false};
  std::thread drainer(drain, master, std::cref(stop_drain));
  parts.reader.start(slave);
  bench::pump_until([] { return false; }, 500);
  const long rss_start = bench::current_rss_kib();
  std::cout << "start: rss " << mib(rss_start) << " MiB, peak " << mib(bench::peak_rss_kib())
            << " MiB\n";

  // 1. "networks found", then lines that never begin with its count key.
  auto started = std::chrono::steady_clock::now();
  std::thread listing([&] {
    write_all(master, "3 networks found\r\n");
    write_lines(master, kListingLines, [](int) { return std::string("7 net -40dBm ch:01\r\n"); });
    write_all(master, "MAC11:11:11:11:11:11\r\n");
  });
  bool all = bench::pump_until(
      [&] { return parts.dashboard.macshow1->text() == "11:11:11:11:11:11"; }, 900'000);
  listing.join();
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "listing: " << kListingLines << " lines after \"networks found\" in " << seconds
            << " s; scan list " << scan_list->document()->characterCount() << " characters; rss "
            << mib(bench::current_rss_kib()) << " MiB, peak " << mib(bench::peak_rss_kib())
            << " MiB" << (all ? "" : "  [DID NOT FINISH]") << "\n";

  // 2. Lines just under 64 KiB that each carry their whole text to the screen (count lines
  // are listed whole), with the UI thread stalled for a while.
  const std::string filler(65'534 - std::string("9 networks found \r\n").size(), 'n');
  started = std::chrono::steady_clock::now();
  std::thread burst([&] {
    write_lines(master, kBurstLines, [&](int) { return "9 networks found " + filler + "\r\n"; });
    write_all(master, "MAC22:22:22:22:22:22\r\n");
  });
  const long stalled_rss = stall_and_sample_rss(8);
  std::cout << "burst, UI stalled 8 s: highest rss " << mib(stalled_rss) << " MiB, peak "
            << mib(bench::peak_rss_kib()) << " MiB\n";
  all = bench::pump_until([&] { return parts.dashboard.macshow1->text() == "22:22:22:22:22:22"; },
                          900'000);
  burst.join();
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  std::cout << "burst: " << kBurstLines << " lines of 65534 bytes ("
            << static_cast<long>(kBurstLines) * 65'534 / (1 << 20) << " MiB) in " << seconds
            << " s; scan list " << scan_list->document()->characterCount() << " characters; rss "
            << mib(bench::current_rss_kib()) << " MiB, peak " << mib(bench::peak_rss_kib())
            << " MiB (start " << mib(rss_start) << " MiB)" << (all ? "" : "  [DID NOT FINISH]")
            << "\n";

  stop_drain = true;
  drainer.join();
  std::cout.flush();
  std::_Exit(0);
}
