// Catch-up of a station's records to an empty site, against psql's \copy of the same rows
// into the same table, side by side. \copy runs as the table's owner for the while, a role
// that is not a superuser: an owner passes row-level security, which keeps a station's own
// role from COPY, and the site's triggers (its digests) run for it as for the forwarder.
// Needs a server: scripts/site_bench.sh.
//
//   site_catchup_bench CONNINFO [RECORDS]   (CONNINFO: the station's, password in pgpass)
#include <libpq-fe.h>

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
#include "site_bench_readings.h"
#include "site/forwarder/site_forwarder.h"
#include "site/pg_connection.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string one_value(PgConnection& site, const char* sql) {
  const PgResult row = site.query(sql);
  return row.rows() > 0 && !row.is_null(0, 0) ? row.text(0, 0) : "";
}

// What conninfo gives keyword, else fallback.
std::string conninfo_value(const std::string& conninfo, const char* keyword,
                           const std::string& fallback) {
  std::string value = fallback;
  if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword != nullptr; ++o)
      if (std::string(o->keyword) == keyword && o->val != nullptr) value = o->val;
    PQconninfoFree(options);
  }
  return value;
}

// One row of COPY's text format; the bench's texts hold nothing COPY reads as special.
std::string copy_row(const std::string& station, long rowid, const Record& r) {
  return station + '\t' + std::to_string(rowid) + '\t' + r.employee_id + '\t' + r.name + '\t' +
         r.contact + '\t' + r.temp + '\t' + r.status + '\t' + r.time + '\t' + r.date + '\n';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: site_catchup_bench CONNINFO [RECORDS]\n";
    return 2;
  }
  const std::string conninfo = argv[1];
  const long records = argc > 2 ? std::atol(argv[2]) : 1'000'000;
  // The copied rows are the station's, as the forwarder's are: its login's name.
  const std::string station = conninfo_value(conninfo, "user", "door001");
  const char* admin_user = std::getenv("PGUSER");
  PgConnection admin(conninfo + " user=" + (admin_user != nullptr ? admin_user : "postgres"));
  std::filesystem::current_path(bench::station_folder("station-bench-site-catchup"));
  const std::string database = "Mydatabase1.db";
  create_database(database);
  {
    std::vector<Record> chunk;
    std::ofstream rows("rows.tsv");
    for (long i = 0; i < records; ++i) {
      chunk.push_back(bench::site_reading(i));
      rows << copy_row(station, i + 1, chunk.back());
      if (chunk.size() == 100'000 || i + 1 == records) {
        insert_records(database, chunk);
        chunk.clear();
      }
    }
  }
  // Each side starts with the server's earlier writes on its disk, not paying for them.
  admin.execute("TRUNCATE site_records, site_stations");
  admin.execute("CHECKPOINT");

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
    done.wait(lock, [&] {
      return last.checked && last.waiting == 0 && last.updates == 0 && last.passed_over == 0 &&
             last.problem.empty();
    });
  }
  const double forwarded = seconds_since(started);
  const std::string at_site = one_value(admin, "SELECT count(*) FROM site_records");

  // The owner for the copy, then the table's own owner again.
  const std::string owner =
      one_value(admin, "SELECT tableowner FROM pg_tables WHERE tablename = 'site_records'");
  if (one_value(admin, "SELECT count(*) FROM pg_roles WHERE rolname = 'site_owner'") == "0")
    admin.execute("CREATE ROLE site_owner");
  admin.execute("ALTER ROLE site_owner LOGIN NOSUPERUSER NOBYPASSRLS PASSWORD 'site-owner-pw'");
  admin.execute("ALTER TABLE site_records OWNER TO site_owner");
  const std::string copier =
      one_value(admin,
                "SELECT tableowner || CASE WHEN rolsuper THEN ', a superuser' ELSE ', not a "
                "superuser' END FROM pg_tables JOIN pg_roles ON rolname = tableowner "
                "WHERE tablename = 'site_records'");
  admin.execute("TRUNCATE site_records");
  admin.execute("CHECKPOINT");
  const auto copy_started = Clock::now();
  const std::string copy =
      "PGPASSWORD=site-owner-pw psql -X -q -h '" + conninfo_value(conninfo, "host", "localhost") +
      "' -p '" + conninfo_value(conninfo, "port", "5432") + "' -U site_owner -d '" +
      conninfo_value(conninfo, "dbname", "site") +
      "' -c '\\copy site_records (station, local_rowid, employee_id, name, contact, temp, "
      "status, \"time\", \"date\") from rows.tsv'";
  const int copied_status = std::system(copy.c_str());
  const double copied = seconds_since(copy_started);
  const std::string copied_rows = one_value(admin, "SELECT count(*) FROM site_records");
  const std::string copied_digests = one_value(admin, "SELECT sum(records) FROM site_digests");
  admin.execute(("ALTER TABLE site_records OWNER TO \"" + owner + "\"").c_str());

  const double ratio = forwarded / copied;
  std::cout << "catch-up of " << records << " records: forwarder " << forwarded << " s (" << at_site
            << " rows at the site), psql \\copy " << copied << " s (" << copied_rows << " rows, "
            << copied_digests << " of them in the digests; as the table's owner " << copier
            << (copied_status == 0 ? "" : "; psql failed") << "); ratio " << ratio
            << " (goal: within 1.2x: " << (ratio <= 1.2 ? "met" : "NOT met") << ")\n";
  return at_site == std::to_string(records) && copied_rows == at_site ? 0 : 1;
}
