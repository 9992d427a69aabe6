#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "site/pg_connection.h"
#include "support/eventually.h"

// The throw-away server pg_virtualenv made for this run: a database "site" set up with the
// shipped SQL, station roles door1 and door2, a reader office, and a pgpass file holding
// their passwords (and door3's, for a test that makes it).
// Stations connect without PGPASSWORD, so they find their password as a station PC does.
namespace site_test {

inline const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Server {
  std::string host = env("PGHOST");
  std::string port = env("PGPORT");
  std::string admin_user = env("PGUSER");
  std::string admin_password = env("PGPASSWORD");

  std::string conninfo(const std::string& user, const std::string& database = "site") const {
    return "host=" + host + " port=" + port + " dbname=" + database + " user=" + user;
  }
  std::string admin(const std::string& database = "site") const {
    return conninfo(admin_user, database) + " password=" + admin_password;
  }
};

inline Server& server() {
  static Server instance;
  return instance;
}

inline std::string pgpass_path() {
  return (std::filesystem::temp_directory_path() / ("site-test-pgpass-" + std::to_string(getpid())))
      .string();
}

// Once per process; skips the test when not run under pg_virtualenv.
inline void prepare_site() {
  static bool prepared = false;
  if (prepared) return;
  Server& s = server();
  if (s.host.empty() || s.admin_password.empty())
    GTEST_SKIP() << "needs a server: run under tests/site/with_site_server.sh (pg_virtualenv)";
  {
    PgConnection admin(s.admin("postgres"));
    admin.execute("CREATE DATABASE site");
  }
  const std::string psql = "psql -q -v ON_ERROR_STOP=1 -v site_name=test_site -d '" + s.admin() +
                           "' -f " SITE_SERVER_SQL;
  ASSERT_EQ(std::system(psql.c_str()), 0);
  PgConnection admin(s.admin());
  admin.execute("CREATE ROLE door1 LOGIN PASSWORD 'door1-secret' IN ROLE meridal_station");
  admin.execute("CREATE ROLE door2 LOGIN PASSWORD 'door2-secret' IN ROLE meridal_station");
  admin.execute("CREATE ROLE office LOGIN PASSWORD 'office-secret' IN ROLE meridal_reader");
  {
    std::ofstream pgpass(pgpass_path());
    for (const char* role : {"door1", "door2", "door3", "office"})
      pgpass << "*:*:*:" << role << ":" << role << "-secret\n";
  }
  chmod(pgpass_path().c_str(), 0600);
  setenv("PGPASSFILE", pgpass_path().c_str(), 1);
  unsetenv("PGPASSWORD");
  prepared = true;
}

// No rows, and every login free for the next station file (each test makes its own).
inline void empty_site() {
  PgConnection admin(server().admin());
  admin.execute("TRUNCATE site_records");
  admin.execute("TRUNCATE site_stations");
}

inline long long count_at_site(const std::string& where = "true") {
  PgConnection admin(server().admin());
  return std::stoll(
      admin.query(("SELECT count(*) FROM site_records WHERE " + where).c_str()).text(0, 0));
}

inline void stop_server() { ASSERT_EQ(std::system("pg_ctlcluster 15 regress stop -m fast"), 0); }
inline void start_server() { ASSERT_EQ(std::system("pg_ctlcluster 15 regress start"), 0); }

}  // namespace site_test
