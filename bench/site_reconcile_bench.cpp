// A station restart with its RECORDS already at the site: a new forwarder on the same file
// compares the site's copy with the file until it is checked and all is sent. Beside it the
// same figures for sending the whole file to an empty site, which is also how the records
// get there first. Each figure: wall time, the station process's CPU time (getrusage, less
// the relay's thread), the server's CPU time (the forwarder's backends, from /proc), and the
// bytes both ways through a counting relay the forwarder connects through. Needs a server:
// scripts/site_bench.sh.
//
//   site_reconcile_bench CONNINFO [RECORDS] [RESTARTS]   (CONNINFO: the station's; 1000000 3)
#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "../tests/support/process_figures.h"
#include "counting_relay.h"
#include "records/store.h"
#include "site_bench_readings.h"
#include "site/forwarder/file_copy.h"
#include "site/forwarder/site_forwarder.h"
#include "site/pg_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What conninfo gives keyword, else the environment's variable, else fallback.
std::string conninfo_value(const std::string& conninfo, const char* keyword, const char* variable,
                           const char* fallback) {
  std::string value;
  if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
      if (std::string(o->keyword) == keyword && o->val != nullptr) value = o->val;
    PQconninfoFree(options);
  }
  if (value.empty() && std::getenv(variable) != nullptr) value = std::getenv(variable);
  return value.empty() ? fallback : value;
}

bool all_sent(const SiteStatus& s) {
  return s.checked && s.waiting == 0 && s.updates == 0 && s.passed_over == 0 && s.problem.empty();
}

// CPU time of the login's backends started since `since` (the server's clock), from the
// kernel's schedstat; negative when /proc does not tell.
double backends_cpu(PgConnection& admin, const std::string& login, const std::string& since) {
  const PgResult rows = admin.query(
      "SELECT pid FROM pg_stat_activity WHERE usename = $1 AND backend_start >= $2::timestamptz",
      {login, since});
  double total = 0;
  for (int r = 0; r < rows.rows(); ++r) {
    std::ifstream schedstat("/proc/" + rows.text(r, 0) + "/schedstat");
    double on_cpu_ns = 0;
    if (!(schedstat >> on_cpu_ns)) return -1;
    total += on_cpu_ns / 1e9;
  }
  return total;
}

struct Figures {
  double wall = 0, station_cpu = 0, server_cpu = 0;
  std::uint64_t to_server = 0, to_client = 0;
  int connections = 0;
  std::string last_problem;
  bool done = false;
};

// A new forwarder on the file through the relay, until all is sent; measured up to then.
Figures forward_until_sent(const std::string& database, const std::string& conninfo,
                           bench::CountingRelay& relay, PgConnection& admin,
                           const std::string& login) {
  Figures figures;
  const std::string since = admin.query("SELECT clock_timestamp()::text").text(0, 0);
  std::mutex mutex;
  std::condition_variable changed;
  SiteStatus last;
  relay.reset();
  const double cpu_before = process_figures::cpu_seconds() - relay.cpu_seconds();
  const auto started = Clock::now();
  SiteForwarder forwarder(database, conninfo, [&](const SiteStatus& s) {
    const std::lock_guard lock(mutex);
    last = s;
    changed.notify_all();
  });
  forwarder.start();
  {
    std::unique_lock lock(mutex);
    figures.done = changed.wait_for(lock, std::chrono::minutes(10), [&] { return all_sent(last); });
    figures.last_problem = last.problem;
  }
  figures.wall = seconds_since(started);
  figures.station_cpu = process_figures::cpu_seconds() - relay.cpu_seconds() - cpu_before;
  figures.to_server = relay.to_server();
  figures.to_client = relay.to_client();
  figures.connections = relay.connections();
  figures.server_cpu = backends_cpu(admin, login, since);
  return figures;
}

std::string bytes_text(std::uint64_t bytes) {
  char text[64];
  if (bytes >= 1'000'000)
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  else
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  return text;
}

std::string figures_text(const Figures& f) {
  char server[32] = "(not readable)";
  if (f.server_cpu >= 0) std::snprintf(server, sizeof server, "%.3f", f.server_cpu);
  char text[256];
  std::snprintf(text, sizeof text, "wall %.3f s, station CPU %.3f s, server CPU %s s, ", f.wall,
                f.station_cpu, server);
  return text + bytes_text(f.to_server) + " to the server and " + bytes_text(f.to_client) +
         " back (" + std::to_string(f.connections) + " connection" +
         (f.connections == 1 ? "" : "s") + ")";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: site_reconcile_bench CONNINFO [RECORDS] [RESTARTS]\n";
    return 2;
  }
  const std::string conninfo = argv[1];
  const long records = argc > 2 ? std::atol(argv[2]) : 1'000'000;
  const int restarts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const std::string login = conninfo_value(conninfo, "user", "PGUSER", "door001");
  const char* admin_user = std::getenv("PGUSER");
  PgConnection admin(conninfo + " user=" + (admin_user != nullptr ? admin_user : "postgres"));
  bench::CountingRelay relay(conninfo_value(conninfo, "host", "PGHOST", "localhost"),
                             conninfo_value(conninfo, "port", "PGPORT", "5432"));
  const std::string relayed =
      conninfo + " host=127.0.0.1 hostaddr=127.0.0.1 port=" + std::to_string(relay.port());

  const auto folder = std::filesystem::temp_directory_path() / "station-bench-site-reconcile";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  const std::string database = "Mydatabase1.db";
  create_database(database);
  {
    std::vector<Record> chunk;
    for (long i = 0; i < records; ++i) {
      chunk.push_back(bench::site_reading(i));
      if (chunk.size() == 100'000 || i + 1 == records) {
        insert_records(database, chunk);
        chunk.clear();
      }
    }
  }

  // The whole file to an empty site: also how the records get there for the restarts.
  admin.execute("TRUNCATE site_records, site_stations");
  admin.execute("CHECKPOINT");
  const Figures sending = forward_until_sent(database, relayed, relay, admin, login);
  if (!sending.done) {
    std::cout << "sending all " << records << " records did not end: " << sending.last_problem
              << "\n";
    return 1;
  }
  // The restarts meet the site as a station does long after its rows went in: vacuumed,
  // analysed and on disk.
  admin.execute("VACUUM (ANALYZE) site_records");
  admin.execute("VACUUM (ANALYZE) site_digests");
  admin.execute("CHECKPOINT");

  std::vector<Figures> runs;
  for (int run = 0; run < restarts; ++run) {
    runs.push_back(forward_until_sent(database, relayed, relay, admin, login));
    if (!runs.back().done) {
      std::cout << "a restart did not end checked: " << runs.back().last_problem << "\n";
      return 1;
    }
  }
  const std::string at_site =
      admin.query("SELECT count(*) FROM site_records WHERE station = $1", {login}).text(0, 0);

  // The station's own part of it: the file's digests alone.
  std::vector<double> digest_times;
  std::size_t ranges = 0;
  for (int i = 0; i < 3; ++i) {
    const std::atomic<bool> stop{false};
    const auto started = Clock::now();
    ranges = file_digests(database, stop).ranges.size();
    digest_times.push_back(seconds_since(started));
  }
  // The server's part of the comparison: its digest query, from another connection.
  const std::string digest_query =
      "SELECT bucket, records, digest FROM site_digests WHERE station = '" + login + "'";
  std::vector<double> executions, round_trips;
  for (int i = 0; i < 5; ++i) {
    const PgResult plan = admin.query(("EXPLAIN (ANALYZE) " + digest_query).c_str());
    for (int r = 0; r < plan.rows(); ++r)
      if (plan.text(r, 0).rfind("Execution Time: ", 0) == 0)
        executions.push_back(std::atof(plan.text(r, 0).c_str() + 16));
    const auto started = Clock::now();
    admin.query(digest_query.c_str());
    round_trips.push_back(seconds_since(started) * 1000);
  }

  std::vector<double> walls, station_cpus, server_cpus;
  for (const Figures& f : runs) {
    walls.push_back(f.wall);
    station_cpus.push_back(f.station_cpu);
    server_cpus.push_back(f.server_cpu);
  }
  const Figures& typical = *std::find_if(runs.begin(), runs.end(),
                                         [&](const Figures& f) { return f.wall == median(walls); });
  const std::uint64_t bytes = typical.to_server + typical.to_client;
  const bool met = median(walls) < 1.0 && bytes < 1'000'000;
  std::printf("sending all %ld records to an empty site: %s\n", records,
              figures_text(sending).c_str());
  std::printf("reconnect with all %ld at the site (%s rows there), median of %d restarts: %s\n",
              records, at_site.c_str(), restarts, figures_text(typical).c_str());
  std::string each;
  for (const Figures& f : runs) {
    char text[96];
    std::snprintf(text, sizeof text, "%s%.3f / %.3f / %.3f s", each.empty() ? "" : ", ", f.wall,
                  f.station_cpu, f.server_cpu);
    each += text;
  }
  std::printf("  each restart, wall / station CPU / server CPU: %s\n", each.c_str());
  std::printf(
      "  the file's digests alone (file_digests, %zu ranges): %.3f s, median of 3; the "
      "digest query at the server: %.3f ms execution (EXPLAIN ANALYZE), %.3f ms round "
      "trip, medians of 5\n",
      ranges, median(digest_times), median(executions), median(round_trips));
  std::printf(
      "reconciliation %.3f s and %s against sending everything %.3f s and %s "
      "(goal: under 1 s and under 1 MB: %s)\n",
      median(walls), bytes_text(bytes).c_str(), sending.wall,
      bytes_text(sending.to_server + sending.to_client).c_str(), met ? "met" : "NOT met");
  return at_site == std::to_string(records) ? 0 : 1;
}
