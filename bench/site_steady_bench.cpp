// Steady state: STATIONS simulated stations, each a process with its own file, its own role
// and its forwarder, each storing one reading a second for SECONDS. Prints the time from a
// record's local commit to its row being visible at the site, p50 and p99: for the records
// a station stores after its first kWarmUpUs, and apart from them for its first ones, which
// meet every station starting in the same second on this one machine (each creating its
// files and logging in to the server). Needs a server with roles door001, door002, ... and
// their passwords in pgpass: scripts/site_bench.sh.
//
//   site_steady_bench SITE_CONNINFO [STATIONS] [SECONDS]   (SITE_CONNINFO without user)
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "records/store.h"
#include "site/pg_connection.h"
#include "site/forwarder/site_forwarder.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: one clock for every process

// A station's records stored within this time of its first one count as its start.
constexpr long long kWarmUpUs = 10'000'000;

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string role(int station) {
  char name[16];
  std::snprintf(name, sizeof name, "door%03d", station);
  return name;
}

// One station: a reading a second, each commit time written as "rowid microseconds".
[[noreturn]] void run_station(const std::string& conninfo, int station, int seconds) {
  const std::string folder = role(station);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  create_database("Mydatabase1.db");
  SiteForwarder forwarder("Mydatabase1.db", conninfo + " user=" + role(station), nullptr);
  forwarder.start();
  std::ofstream times("commits.txt");
  // Stations start spread over the first second, as doors do.
  auto next = Clock::now() + std::chrono::milliseconds(10 * station % 1000);
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_until(next);
    const Record record{kGuest,      kNamePlaceholder, kContactPlaceholder,
                        "36.5°C",    "NORMAL",         "10:00:" + std::to_string(10 + i % 50),
                        "16-12-2026"};
    const std::int64_t rowid = insert_record("Mydatabase1.db", record);
    times << rowid << ' ' << now_us() << '\n' << std::flush;
    next += std::chrono::seconds(1);
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: site_steady_bench SITE_CONNINFO [STATIONS] [SECONDS]\n";
    return 2;
  }
  const std::string conninfo = argv[1];
  const int stations = argc > 2 ? std::atoi(argv[2]) : 100;
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 60;
  std::filesystem::current_path(bench::station_folder("station-bench-site-steady"));
  {
    PgConnection admin(conninfo + " user=" + std::getenv("PGUSER"));
    admin.execute("TRUNCATE site_records");
  }
  std::vector<pid_t> children;
  for (int s = 1; s <= stations; ++s) {
    const pid_t child = fork();
    if (child == 0) run_station(conninfo, s, seconds);
    children.push_back(child);
  }
  // The site as a reader sees it: each station's rows arrive in order, so a station's
  // highest rowid tells which of its rows are visible.
  std::map<std::string, std::map<std::int64_t, long long>> seen;  // station -> rowid -> when
  std::map<std::string, std::int64_t> highest;
  PgConnection admin(conninfo + " user=" + std::getenv("PGUSER"));
  const auto deadline = Clock::now() + std::chrono::seconds(seconds + 60);
  std::size_t visible = 0;
  while (visible < static_cast<std::size_t>(stations * seconds) && Clock::now() < deadline) {
    const PgResult rows =
        admin.query("SELECT station, max(local_rowid) FROM site_records GROUP BY station");
    const long long at = now_us();
    for (int r = 0; r < rows.rows(); ++r) {
      const std::string station = rows.text(r, 0);
      const std::int64_t top = std::stoll(rows.text(r, 1));
      for (std::int64_t id = highest[station] + 1; id <= top; ++id, ++visible)
        seen[station][id] = at;
      highest[station] = std::max(highest[station], top);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (const pid_t child : children) waitpid(child, nullptr, 0);

  std::vector<double> steady;
  std::vector<double> starting;
  std::size_t missing = 0;
  for (int s = 1; s <= stations; ++s) {
    std::ifstream times(role(s) + "/commits.txt");
    std::int64_t rowid;
    long long committed;
    long long first = -1;
    while (times >> rowid >> committed) {
      if (first < 0) first = committed;
      const auto& station = seen[role(s)];
      const auto found = station.find(rowid);
      if (found == station.end()) {
        ++missing;
        continue;
      }
      const double latency = static_cast<double>(found->second - committed) / 1000.0;
      (committed - first < kWarmUpUs ? starting : steady).push_back(latency);
    }
  }
  const auto figures = [](const std::vector<double>& latencies) {
    return "p50 " + std::to_string(bench::percentile(latencies, 0.5)) + " ms, p99 " +
           std::to_string(bench::percentile(latencies, 0.99)) + " ms, max " +
           std::to_string(bench::percentile(latencies, 1.0)) + " ms";
  };
  std::vector<double> all = steady;
  all.insert(all.end(), starting.begin(), starting.end());
  std::cout << stations << " stations x " << seconds << " s: " << all.size()
            << " records visible at the site, " << missing << " not; commit to visible:\n"
            << "  steady, after each station's first " << kWarmUpUs / 1'000'000 << " s ("
            << steady.size() << " records): " << figures(steady) << " (goal p99 < 1000 ms)\n"
            << "  the first " << kWarmUpUs / 1'000'000
            << " s of each station, all starting at once (" << starting.size()
            << " records): " << figures(starting) << "\n"
            << "  every record: " << figures(all) << "\n";
  return missing == 0 ? 0 : 1;
}
