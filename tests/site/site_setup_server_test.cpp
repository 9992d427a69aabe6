// Setting sites up: two site databases made at once in one cluster (whose roles they share),
// and an upgrade that no station can hold up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "site/pg_connection.h"
#include "site/site_server.h"

using namespace site_test;

namespace {

std::string psql_file(const std::string& database) {
  return "psql -q -v ON_ERROR_STOP=1 -v site_name=test_site -d '" + server().admin(database) +
         "' -f " SITE_SERVER_SQL;
}

bool needs_server() { return server().host.empty() || server().admin_password.empty(); }

TEST(SiteSetup, TwoSiteDatabasesSetUpAtOnceShareTheClustersRoles) {
  if (needs_server()) GTEST_SKIP() << "needs a server: run under tests/site/with_site_server.sh";
  {
    PgConnection admin(server().admin("postgres"));
    admin.execute("CREATE DATABASE site_a");
    admin.execute("CREATE DATABASE site_b");
  }
  int status_a = -1, status_b = -1;
  std::thread a([&] { status_a = std::system(psql_file("site_a").c_str()); });
  std::thread b([&] { status_b = std::system(psql_file("site_b").c_str()); });
  a.join();
  b.join();
  EXPECT_EQ(status_a, 0);
  EXPECT_EQ(status_b, 0);
  for (const char* database : {"site_a", "site_b"}) {
    PgConnection admin(server().admin(database));
    EXPECT_EQ(admin.query("SELECT max(version) FROM site_schema").text(0, 0), "9") << database;
  }
}

TEST(SiteSetup, NoStationCanHoldTheUpgradeUp) {
  if (needs_server()) GTEST_SKIP() << "needs a server: run under tests/site/with_site_server.sh";
  {
    PgConnection admin(server().admin("postgres"));
    admin.execute("CREATE DATABASE site");
  }
  ASSERT_EQ(std::system(psql_file("site").c_str()), 0);
  PgConnection admin(server().admin());
  admin.execute("CREATE ROLE door9 LOGIN PASSWORD 'door9-secret' IN ROLE meridal_station");
  PgConnection door(server().conninfo("door9") + " password=door9-secret");
  door.execute("BEGIN");
  EXPECT_THROW(door.execute("LOCK TABLE site_schema IN EXCLUSIVE MODE"), SiteError);
  door.execute("ROLLBACK");
  // What the first versions locked, a station may hold: the upgrade no longer waits for it.
  door.query("SELECT pg_advisory_lock(hashtext('meridal site schema'))");
  EXPECT_EQ(std::system(("timeout 60 " + psql_file("site")).c_str()), 0);
}

}  // namespace
