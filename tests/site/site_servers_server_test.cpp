// The real servers the fault tests stand up: pgbouncer in front of the site, a streaming
// standby that takes over, and a dump to go back to.
#include <gtest/gtest.h>

#include <string>

#include "site/site_server.h"
#include "site/site_servers.h"

using namespace site_test;

namespace {

// A reading of its own time, since a station's readings are unique by time.
void insert(PgConnection& connection, int rowid) {
  const std::string sql = "INSERT INTO site_records (local_rowid, \"time\", \"date\") VALUES (" +
                          std::to_string(rowid) + ", '08:00:0" + std::to_string(rowid) +
                          "', '16-12-2026')";
  connection.execute(sql.c_str());
}

std::string rows_with(const std::string& conninfo, int rowid) {
  PgConnection connection(conninfo);
  const std::string sql =
      "SELECT count(*) FROM site_records WHERE local_rowid = " + std::to_string(rowid);
  return connection.query(sql.c_str()).text(0, 0);
}

class SiteServers : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_site();
    if (IsSkipped() || HasFatalFailure()) return;
    empty_site();
  }
};

TEST_F(SiteServers, PgbouncerCarriesAStationAndComesBackAfterARestart) {
  Pgbouncer bouncer;
  {
    PgConnection door1(bouncer.conninfo("door1"));
    insert(door1, 1);
  }
  EXPECT_EQ(rows_with(server().admin(), 1), "1");
  bouncer.restart();
  PgConnection door1(bouncer.conninfo("door1"));
  insert(door1, 2);
  EXPECT_EQ(rows_with(server().admin(), 2), "1");
  EXPECT_EQ(door1.query("SELECT current_user").text(0, 0), "door1");
}

TEST_F(SiteServers, PromotedStandbyHasWhatItReceivedBeforeTheCutAndTakesWrites) {
  StreamingStandby standby;
  {
    PgConnection primary(server().admin());
    insert(primary, 1);
    standby.wait_caught_up();
    standby.cut_streaming();
    insert(primary, 2);
  }
  standby.kill_primary_immediately();
  standby.promote();
  EXPECT_EQ(rows_with(standby.admin(), 1), "1");
  EXPECT_EQ(rows_with(standby.admin(), 2), "0");
  PgConnection door1(standby.conninfo("door1"));
  insert(door1, 3);
  EXPECT_EQ(rows_with(standby.admin(), 3), "1");
}

TEST_F(SiteServers, RestoreGoesBackToTheDump) {
  PgConnection admin(server().admin());
  insert(admin, 1);
  const SiteDump dump = dump_site();
  insert(admin, 2);
  restore_site(dump);
  EXPECT_EQ(rows_with(server().admin(), 1), "1");
  EXPECT_EQ(rows_with(server().admin(), 2), "0");
}

}  // namespace
