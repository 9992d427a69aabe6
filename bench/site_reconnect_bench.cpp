// The site server restarts under STATIONS stations, each a process with its own file of
// RECORDS_EACH records, all of them already at the site, its own login and its forwarder
// connected and checked. Prints the time from the restart until every station has compared
// its copy again (its status back from not checked to checked, all sent), and when they
// noticed. The site is filled by the administrator with the same rows the files hold, so
// that its digests match theirs (checked before the stations start). Needs a server made by
// pg_virtualenv, with roles door001, door002, ... and their passwords in pgpass:
// scripts/site_bench.sh.
//
//   site_reconnect_bench SITE_CONNINFO [STATIONS] [RECORDS_EACH]   (without user; 100 100000)
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "records/store.h"
#include "site_bench_readings.h"
#include "site/forwarder/file_copy.h"
#include "site/forwarder/site_forwarder.h"
#include "site/pg_connection.h"
#include "site/site_sql.h"

namespace {

using Clock = std::chrono::steady_clock;  // CLOCK_MONOTONIC: one clock for every process

long long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
      .count();
}

constexpr int kFillers = 8;

std::string role(int station) {
  char name[16];
  std::snprintf(name, sizeof name, "door%03d", station);
  return name;
}

constexpr const char* kFill =
    "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status, "
    "\"time\", \"date\") "
    "SELECT $1, i + 1, 'GUEST', 'NAME', 'CONTACT', '36.5°C', 'NORMAL', "
    "lpad((i / 3600 % 24)::text, 2, '0') || ':' || lpad((i / 60 % 60)::text, 2, '0') || ':' || "
    "lpad((i % 60)::text, 2, '0'), (10 + i / 86400 % 18)::text || '-12-2026' "
    "FROM generate_series(0, $2::bigint - 1) AS i";

bool all_sent(const SiteStatus& s) {
  return s.checked && s.waiting == 0 && s.updates == 0 && s.passed_over == 0 && s.problem.empty();
}

// One station: its forwarder, telling the parent "station event microseconds" when it is
// first all sent (ready), when it is no longer checked (lost) and when it is again (back).
// Runs until the parent closes `stop`.
[[noreturn]] void run_station(const std::string& conninfo, int station, int events, int stop) {
  std::filesystem::current_path(role(station));
  int phase = 0;
  const auto tell = [&](const char* event) {
    const std::string line =
        std::to_string(station) + ' ' + event + ' ' + std::to_string(now_us()) + '\n';
    if (write(events, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::_Exit(3);
  };
  SiteForwarder forwarder("Mydatabase1.db", conninfo + " user=" + role(station),
                          [&](const SiteStatus& s) {
                            if (phase == 0 && all_sent(s)) {
                              tell("ready");
                              phase = 1;
                            } else if (phase == 1 && !s.checked) {
                              tell("lost");
                              phase = 2;
                            } else if (phase == 2 && all_sent(s)) {
                              tell("back");
                              phase = 3;
                            }
                          });
  forwarder.start();
  char byte;
  while (read(stop, &byte, 1) != 0) {
  }
  std::_Exit(0);
}

struct Seen {
  long long ready = -1, lost = -1, back = -1;
};

// Reads events until every station has `which`, or the deadline; false at the deadline.
bool wait_for(int events, std::map<int, Seen>& seen, long long Seen::*which, int stations,
              std::chrono::seconds bound) {
  static std::string partial;
  const auto deadline = Clock::now() + bound;
  const auto count = [&] {
    return std::count_if(seen.begin(), seen.end(),
                         [&](const auto& s) { return s.second.*which >= 0; });
  };
  while (count() < stations) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{events, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(events, buffer, sizeof buffer);
    if (got <= 0) return false;
    partial.append(buffer, static_cast<std::size_t>(got));
    std::size_t end;
    while ((end = partial.find('\n')) != std::string::npos) {
      std::istringstream line(partial.substr(0, end));
      partial.erase(0, end + 1);
      int station;
      std::string event;
      long long at;
      line >> station >> event >> at;
      Seen& s = seen[station];
      (event == "ready" ? s.ready : event == "lost" ? s.lost : s.back) = at;
    }
  }
  return true;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: site_reconnect_bench SITE_CONNINFO [STATIONS] [RECORDS_EACH]\n";
    return 2;
  }
  const std::string conninfo = argv[1];
  const int stations = argc > 2 ? std::atoi(argv[2]) : 100;
  const long records = argc > 3 ? std::atol(argv[3]) : 100'000;
  const char* admin_user = std::getenv("PGUSER");
  const std::string admin_conninfo =
      conninfo + " user=" + (admin_user != nullptr ? admin_user : "postgres");
  // pg_virtualenv's cluster: its version, and the name it gives it.
  const char* version = std::getenv("PGVERSION");
  const std::string restart =
      std::string("pg_ctlcluster ") + (version ? version : "15") + " regress restart -m fast";

  const auto folder = std::filesystem::temp_directory_path() / "station-bench-site-reconnect";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  std::filesystem::current_path(folder);
  // One file, copied for every station before any has an installation identity.
  const auto fill_started = Clock::now();
  create_database("Mydatabase1.db");
  {
    std::vector<Record> chunk;
    for (long i = 0; i < records; ++i) {
      chunk.push_back(bench::site_reading(i));
      if (chunk.size() == 100'000 || i + 1 == records) {
        insert_records("Mydatabase1.db", chunk);
        chunk.clear();
      }
    }
  }
  for (int s = 1; s <= stations; ++s) {
    std::filesystem::create_directories(role(s));
    std::filesystem::copy_file("Mydatabase1.db", role(s) + "/Mydatabase1.db");
  }
  const auto rows_started = Clock::now();
  // The site's rows: the first station's through the site's triggers, which sum its digests;
  // the others' with the triggers off, a few stations at a time on connections of their own,
  // and the same digests (a row's hash does not hold its station) copied for them. The
  // triggers' sums cost three times the rows' own insert.
  {
    PgConnection admin(admin_conninfo);
    admin.execute("TRUNCATE site_records, site_stations");
    admin.execute(kFill, {role(1), std::to_string(records)});
    std::vector<std::string> others;
    for (int s = 2; s <= stations; ++s) others.push_back(role(s));
    admin.execute("ALTER TABLE site_records DISABLE TRIGGER USER");
    try {
      const int fillers = std::min(stations - 1, kFillers);
      std::vector<std::thread> fill;
      std::atomic<bool> failed{false};
      for (int f = 0; f < fillers; ++f)
        fill.emplace_back([&, f] {
          try {
            PgConnection filler(admin_conninfo);
            for (std::size_t at = f; at < others.size(); at += fillers)
              filler.execute(kFill, {others[at], std::to_string(records)});
          } catch (const SiteError& error) {
            std::cerr << error.what() << "\n";
            failed = true;
          }
        });
      for (std::thread& t : fill) t.join();
      if (failed) throw SiteError("filling the site failed");
    } catch (const SiteError&) {
      admin.execute("ALTER TABLE site_records ENABLE TRIGGER USER");
      throw;
    }
    admin.execute("ALTER TABLE site_records ENABLE TRIGGER USER");
    admin.execute(
        "INSERT INTO site_digests (station, bucket, records, digest) "
        "SELECT s, bucket, records, digest FROM site_digests, unnest($1::text[]) AS s "
        "WHERE station = $2",
        {text_array(others), role(1)});
  }
  PgConnection admin(admin_conninfo);
  const auto vacuum_started = Clock::now();
  admin.execute("VACUUM (ANALYZE) site_records");
  admin.execute("VACUUM (ANALYZE) site_digests");
  admin.execute("CHECKPOINT");
  const auto seconds_between = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  const double files_seconds = seconds_between(fill_started, rows_started);
  const double rows_seconds = seconds_between(rows_started, vacuum_started);
  const double vacuum_seconds = seconds_between(vacuum_started, Clock::now());
  // Every station's digests at the site as the file's own.
  {
    const std::atomic<bool> stop{false};
    const RangeDigests file = file_digests("Mydatabase1.db", stop).ranges;
    const PgResult rows = admin.query("SELECT station, bucket, records, digest FROM site_digests");
    std::map<std::string, RangeDigests> site;
    for (int r = 0; r < rows.rows(); ++r)
      site[rows.text(r, 0)][std::stoll(rows.text(r, 1))] = {std::stoll(rows.text(r, 2)),
                                                            std::stoll(rows.text(r, 3))};
    int matching = 0;
    for (int s = 1; s <= stations; ++s) matching += site[role(s)] == file ? 1 : 0;
    if (matching != stations) {
      std::cout << "the site's digests match the file's for " << matching << " of " << stations
                << " stations\n";
      return 1;
    }
  }

  int events[2], stop[2];
  // Close-on-exec: the server that the restart starts must not hold them open.
  if (pipe2(events, O_CLOEXEC) != 0 || pipe2(stop, O_CLOEXEC) != 0) return 1;
  std::vector<pid_t> children;
  for (int s = 1; s <= stations; ++s) {
    const pid_t child = fork();
    if (child == 0) {
      close(events[0]);
      close(stop[1]);
      run_station(conninfo, s, events[1], stop[0]);
    }
    children.push_back(child);
  }
  close(events[1]);
  close(stop[0]);
  std::map<int, Seen> seen;
  const auto connect_started = now_us();
  const bool ready = wait_for(events[0], seen, &Seen::ready, stations, std::chrono::minutes(10));
  const double connect_seconds = static_cast<double>(now_us() - connect_started) / 1e6;

  bool back = false;
  long long restarted = 0, restart_done = 0;
  if (ready) {
    restarted = now_us();
    const int status = std::system((restart + " >/dev/null").c_str());
    restart_done = now_us();
    back = status == 0 && wait_for(events[0], seen, &Seen::back, stations, std::chrono::minutes(5));
  }
  close(stop[1]);
  for (const pid_t child : children) waitpid(child, nullptr, 0);

  std::vector<double> lost, again, since_lost;
  for (const auto& [station, s] : seen) {
    if (s.lost >= 0) lost.push_back(static_cast<double>(s.lost - restarted) / 1e6);
    if (s.back >= 0) again.push_back(static_cast<double>(s.back - restarted) / 1e6);
    if (s.lost >= 0 && s.back >= 0)
      since_lost.push_back(static_cast<double>(s.back - s.lost) / 1e6);
  }
  const auto spread = [](const std::vector<double>& v) {
    char text[96];
    std::snprintf(text, sizeof text, "min %.2f s, median %.2f s, max %.2f s", percentile(v, 0),
                  percentile(v, 0.5), percentile(v, 1));
    return std::string(text);
  };
  std::printf(
      "%d stations x %ld records at the site, set up in %.1f s: the files %.1f s, the "
      "site's rows %.1f s (generate_series on %d connections; the first station's "
      "digests by the triggers, copied for the others; every station's equal to its "
      "file's), VACUUM and CHECKPOINT %.1f s; all stations first checked %.1f s after "
      "they started\n",
      stations, records, files_seconds + rows_seconds + vacuum_seconds, files_seconds, rows_seconds,
      std::min(stations - 1, kFillers), vacuum_seconds, connect_seconds);
  if (!ready) {
    std::printf("only %zu of %d stations were first checked\n",
                static_cast<std::size_t>(std::count_if(
                    seen.begin(), seen.end(), [](const auto& s) { return s.second.ready >= 0; })),
                stations);
    return 1;
  }
  const double all_back = again.empty() ? 0 : percentile(again, 1);
  std::printf(
      "server restart (%s: %.2f s): %zu of %d stations checked again, the last %.2f s "
      "after the restart began (goal: under 60 s: %s)\n",
      restart.c_str(), static_cast<double>(restart_done - restarted) / 1e6, again.size(), stations,
      all_back, back && all_back < 60 ? "met" : "NOT met");
  std::printf(
      "  not checked from (after the restart began): %s; checked again: %s; from not "
      "checked to checked: %s\n",
      spread(lost).c_str(), spread(again).c_str(), spread(since_lost).c_str());
  return back ? 0 : 1;
}
