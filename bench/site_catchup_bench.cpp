// Catch-up of a station's records to an empty site, against psql's \copy of the same rows
// into the same table, side by side. Needs a server: scripts/site_bench.sh.
//
//   site_catchup_bench CONNINFO [RECORDS]   (CONNINFO: the station's, password in pgpass)
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "bench_support.h"
#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/site_sql.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// psql as the administrator pg_virtualenv set up (PGUSER and the pgpass file).
std::string psql_admin(const std::string& sql) {
  const std::string command = "psql -X -q -At -d site -c '" + sql + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

Record reading(long i) {
  char time[16];
  std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", i / 3600 % 24, i / 60 % 60, i % 60);
  return {kGuest, kNamePlaceholder, kContactPlaceholder, "36.5°C", "NORMAL", time,
          std::to_string(10 + i / 86400 % 18) + "-12-2026"};
}

// One row of COPY's text format; the bench's texts hold nothing COPY reads as special.
std::string copy_row(long rowid, const Record& r) {
  return std::to_string(rowid) + '\t' + r.employee_id + '\t' + r.name + '\t' + r.contact +
         '\t' + r.temp + '\t' + r.status + '\t' + r.time + '\t' + r.date + '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: site_catchup_bench CONNINFO [RECORDS]\n";
    return 2;
  }
  const std::string conninfo = argv[1];
  const long records = argc > 2 ? std::atol(argv[2]) : 1'000'000;
  std::filesystem::current_path(bench::station_folder("station-bench-site-catchup"));
  const std::string database = "Mydatabase1.db";
  create_database(database);
  {
    std::vector<Record> chunk;
    std::ofstream rows("rows.tsv");
    for (long i = 0; i < records; ++i) {
      chunk.push_back(reading(i));
      rows << copy_row(i + 1, chunk.back());
      if (chunk.size() == 100'000 || i + 1 == records) {
        insert_records(database, chunk);
        chunk.clear();
      }
    }
  }
  // Each side starts with the server's earlier writes on its disk, not paying for them.
  psql_admin("TRUNCATE site_records");
  psql_admin("CHECKPOINT");

  std::mutex mutex;
  std::condition_variable done;
  SiteStatus last{.waiting = 1};
  const auto started = Clock::now();
  {
    SiteForwarder forwarder(database, conninfo, [&](const SiteStatus& s) {
      const std::lock_guard lock(mutex);
      last = s;
      done.notify_all();
    });
    forwarder.start();
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return last.checked && last.waiting == 0 && last.problem.empty(); });
  }
  const double forwarded = seconds_since(started);
  const std::string at_site = psql_admin("SELECT count(*) FROM site_records");

  psql_admin("TRUNCATE site_records");
  psql_admin("CHECKPOINT");
  const auto copy_started = Clock::now();
  // As the administrator: COPY FROM does not pass row-level security, so a station's role
  // cannot \copy at all.
  const std::string copy =
      "psql -X -q -d site -c '\\copy site_records (local_rowid, employee_id, name, contact, temp, status, "
      "\"time\", \"date\") from rows.tsv'";
  const int copied_status = std::system(copy.c_str());
  const double copied = seconds_since(copy_started);
  const std::string copied_rows = psql_admin("SELECT count(*) FROM site_records");

  std::cout << "catch-up of " << records << " records: forwarder " << forwarded << " s ("
            << at_site << " rows at the site), psql \\copy " << copied << " s (" << copied_rows
            << " rows" << (copied_status == 0 ? "" : ", psql failed") << "); ratio "
            << forwarded / copied << " (goal <= 2)\n";
  return at_site == std::to_string(records) ? 0 : 1;
}
