// Head office's replication from the sites, on clusters of this machine (made as the tests
// make them): ROWS rows inserted at one site as its stations send them (batches of 500, one
// transaction each), then the time head office needs after the site's last commit to hold
// them all, with head office's upsert trigger and, for comparison, without it; then SITES
// sites (0: none) of DOORS doors, each door a reading a second for SECONDS, and the time from
// a row's commit at its site to its apply at head office, p50 and p99. Run by
// scripts/head_office_bench.sh (under pg_virtualenv, whose cluster names who runs the servers).
//
//   head_office_bench [ROWS] [SITES] [DOORS] [SECONDS]        (1000000 10 100 30)
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "percentile.h"
#include "site/head_office_sites.h"

using namespace site_test;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long long office_count(const LogicalCluster& office, const std::string& where) {
  return std::stoll(
      office.query("head_office", "SELECT count(*) FROM site_records WHERE " + where));
}

// Rows of door1 on date, rowids 1..rows, in the stations' batches.
double insert_at_site(const LogicalCluster& site, long long rows, const std::string& date) {
  PgConnection station(site.conninfo("door1", "site") + " password=door1-secret");
  const auto start = Clock::now();
  for (long long from = 1; from <= rows; from += 500) {
    const long long to = std::min(rows, from + 499);
    station.execute(("INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, "
                     "status, \"time\", \"date\") SELECT i, 'GUEST', 'NAME', 'CONTACT', "
                     "'36.6°C', 'NORMAL', to_char(i, 'FM0000000'), '" +
                     date + "' FROM generate_series(" + std::to_string(from) + ", " +
                     std::to_string(to) + ") i")
                        .c_str());
  }
  return seconds_since(start);
}

// Seconds from now until head office holds rows of the site's date.
double wait_at_office(const LogicalCluster& office, long long rows, const std::string& date) {
  const auto start = Clock::now();
  while (office_count(office, "\"date\" = '" + date + "'") < rows) {
    if (seconds_since(start) > 1800) throw std::runtime_error("head office did not catch up");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seconds_since(start);
}

void bulk(long long rows) {
  LogicalCluster site("bench-site");
  LogicalCluster office("bench-office");
  set_up_site(site, "bulk");
  set_up_head_office(office);
  subscribe(office, "bulk", site);
  for (const bool trigger : {true, false}) {
    const std::string date = trigger ? "01-01-2027" : "02-01-2027";
    if (!trigger)
      office.execute("head_office", "ALTER TABLE site_records DISABLE TRIGGER site_row_arrives");
    const double sent = insert_at_site(site, rows, date);
    const double lag = wait_at_office(office, rows, date);
    std::printf(
        "%lld rows at one site in %.1f s (%.0f rows/s); head office held them all "
        "%.1f s after the site's last commit, %s\n",
        rows, sent, rows / sent, lag,
        trigger ? "with the upsert trigger"
                : "without the upsert trigger (nor the notifications it makes)");
    std::fflush(stdout);
  }
}

// Each site's doors write in turn, a reading a second each; head office stamps each row's
// apply (a column of its own, which replication leaves to its default).
void many_sites(int sites, int doors, int seconds) {
  LogicalCluster office("bench-office");
  set_up_head_office(office);
  office.execute("head_office",
                 "ALTER TABLE site_records ADD COLUMN applied_at timestamptz "
                 "NOT NULL DEFAULT clock_timestamp()");
  std::vector<std::unique_ptr<LogicalCluster>> clusters;
  for (int i = 0; i < sites; ++i) {
    const std::string name = "site" + std::to_string(i + 1);
    clusters.push_back(std::make_unique<LogicalCluster>("bench-" + name));
    set_up_site(*clusters.back(), name);
    subscribe(office, name, *clusters.back());
  }
  std::vector<std::thread> writers;
  for (const auto& cluster : clusters) {
    writers.emplace_back([&cluster, doors, seconds] {
      PgConnection admin(cluster->admin("site"));
      const auto start = Clock::now();
      const auto gap = std::chrono::microseconds(1'000'000 / doors);
      for (long long n = 0; n < static_cast<long long>(doors) * seconds; ++n) {
        std::this_thread::sleep_until(start + gap * n);
        admin.execute(
            "INSERT INTO site_records (station, local_rowid, \"time\", \"date\") "
            "VALUES ($1, $2, to_char(clock_timestamp(), 'HH24:MI:SS.US'), '03-01-2027')",
            {"door" + std::to_string(n % doors), std::to_string(n / doors + 1)});
      }
    });
  }
  for (std::thread& w : writers) w.join();
  const long long rows = static_cast<long long>(sites) * doors * seconds;
  wait_at_office(office, rows, "03-01-2027");
  PgConnection link(office.admin("head_office"));
  const PgResult delays = link.query(
      "SELECT extract(epoch FROM applied_at - received_at) FROM site_records "
      "WHERE \"date\" = '03-01-2027'");
  std::vector<double> ms;
  for (int r = 0; r < delays.rows(); ++r) ms.push_back(std::stod(delays.text(r, 0)) * 1000);
  std::printf(
      "%d sites x %d doors x 1 reading/s for %d s (%lld rows): commit at the site to "
      "applied at head office p50 %.0f ms, p99 %.0f ms, max %.0f ms\n",
      sites, doors, seconds, rows, bench::percentile(ms, 0.5), bench::percentile(ms, 0.99),
      bench::percentile(ms, 1.0));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const long long rows = argc > 1 ? std::stoll(argv[1]) : 1'000'000;
  const int sites = argc > 2 ? std::stoi(argv[2]) : 10;
  const int doors = argc > 3 ? std::stoi(argv[3]) : 100;
  const int seconds = argc > 4 ? std::stoi(argv[4]) : 30;
  try {
    bulk(rows);
    if (sites > 0) many_sites(sites, doors, seconds);
  } catch (const std::exception& e) {
    std::cerr << "head_office_bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
