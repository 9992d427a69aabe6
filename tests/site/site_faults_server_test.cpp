// The site's faults against a real PostgreSQL: a server that stops and starts, a station
// killed mid-batch, a wrong password, a role without its rights and its backoff, and the
// security policy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <vector>

#include "records/site_progress.h"
#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/site_copy_check.h"
#include "site/site_rules_check.h"
#include "site/site_server.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

// Runs a SiteForwarder against a real PostgreSQL while the server stops, crashes or refuses it,
// and checks what reaches the table site_records. The fixture begins with an emptied site and a
// new records file; a test stores records in that file and the forwarder sends them on its own, so
// the tests poll with eventually before they compare. Rows are counted over separate connections,
// and the forwarder's own view comes back through a sink that keeps the statuses told. The server
// and its roles outlive a test, so a changed role is put back or created anew.
constexpr const char* kDatabase = "Mydatabase1.db";

Record reading(int i) {
  return {kGuest,
          kNamePlaceholder,
          kContactPlaceholder,
          "36.5°C",
          "NORMAL",
          std::to_string(10 + i / 3600 % 14) + ":" + std::to_string(10 + i / 60 % 50) + ":" +
              std::to_string(10 + i % 50),
          "16-12-2026"};
}

// Every local rowid 1..n at the site exactly once.
void expect_each_once(long long n) {
  PgConnection admin(server().admin());
  // The four figures together prove the set: n distinct whole numbers between 1 and n can only be
  // 1..n, and a total of n leaves no room for doubles. With n = 3, the rowids 1, 2, 2 would give a
  // count of 3 but only 2 distinct.
  const PgResult r = admin.query(
      "SELECT count(*), count(DISTINCT local_rowid), min(local_rowid), max(local_rowid) "
      "FROM site_records");
  EXPECT_EQ(r.text(0, 0), std::to_string(n));
  EXPECT_EQ(r.text(0, 1), std::to_string(n));
  EXPECT_EQ(r.text(0, 2), "1");
  EXPECT_EQ(r.text(0, 3), std::to_string(n));
}

using SiteFaults = SiteStationTest;

TEST_F(SiteFaults, ServerStoppedAndStartedMidRunGetsEveryRecordOnce) {
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  int stored = 0;
  for (; stored < 20; ++stored) insert_record(kDatabase, reading(stored));
  ASSERT_TRUE(eventually([] { return count_at_site() == 20; }));
  stop_server();
  // The station goes on storing while the site is away.
  for (; stored < 60; ++stored) insert_record(kDatabase, reading(stored));
  ASSERT_TRUE(eventually([&] {
    return statuses_.any([](const SiteStatus& s) { return s.waiting > 0 && !s.problem.empty(); });
  }));
  start_server();
  for (; stored < 80; ++stored) insert_record(kDatabase, reading(stored));
  ASSERT_TRUE(eventually([] { return count_at_site() == 80; }));
  expect_each_once(80);
}

TEST_F(SiteFaults, ServerCrashedRightAfterTakingRecordsGetsEveryRecordOnce) {
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  int stored = 0;
  for (; stored < 20; ++stored) insert_record(kDatabase, reading(stored));
  ASSERT_TRUE(eventually([] { return count_at_site() == 20; }));
  // Commits the server has not yet synced to its disk are lost.
  ASSERT_EQ(std::system("pg_ctlcluster 15 regress stop -m immediate"), 0);
  start_server();
  for (; stored < 30; ++stored) insert_record(kDatabase, reading(stored));
  ASSERT_TRUE(eventually([] { return count_at_site() == 30; }));
  expect_each_once(30);
}

TEST_F(SiteFaults, KilledMidCatchUpThenRestartedDoublesNothing) {
  constexpr int kRecords = 200'000;
  std::vector<Record> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(reading(i));
  insert_records(kDatabase, records);
  const pid_t station = fork();
  ASSERT_GE(station, 0);
  if (station == 0) {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), {});
    forwarder.start();
    pause();
    _exit(0);
  }
  const bool partly = eventually([] { return count_at_site() > 0; });
  kill(station, SIGKILL);
  waitpid(station, nullptr, 0);
  ASSERT_TRUE(partly);
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == kRecords; }));
  ASSERT_TRUE(eventually([&] {
    return statuses_.any([](const SiteStatus& s) { return s == SiteStatus{.checked = true}; });
  }));
  expect_each_once(kRecords);
}

TEST_F(SiteFaults, RecordsSentAfterTheWrittenMarkGoOnceWithTheIdentityTheyHaveNow) {
  for (int i = 0; i < 30; ++i) insert_record(kDatabase, reading(i));
  {
    // The site may hold the rows before the forwarder hears its commit; it keeps the mark
    // once it has, and tells that nothing waits.
    Statuses first;
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), first.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] {
      return first.any([](const SiteStatus& s) { return s.waiting == 0 && s.problem.empty(); });
    }));
    ASSERT_EQ(count_at_site(), 30);
  }
  // Stopping writes the mark the site bears out.
  EXPECT_EQ(sent_mark(kDatabase).rowid, 30);
  // As after a crash before the mark was written: the file names an earlier record, and one
  // record sent since has another identity, not noted in the outbox.
  const auto tenth = record_by_rowid(kDatabase, 10);
  mark_sent(kDatabase, {true, 10, tenth->record.date, tenth->record.time, 10});
  ASSERT_TRUE(update_identity(kDatabase, *record_by_rowid(kDatabase, 20), "EMP-20", "Bo Example",
                              "555-0120", SiteNote::None));
  for (int i = 30; i < 40; ++i) insert_record(kDatabase, reading(i));
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == 40; }));
  ASSERT_TRUE(eventually([&] {
    return statuses_.any([](const SiteStatus& s) { return s == SiteStatus{.checked = true}; });
  }));
  expect_each_once(40);
  EXPECT_EQ(count_at_site("local_rowid = 20 AND employee_id = 'EMP-20' AND name = 'Bo Example'"),
            1);
}

TEST_F(SiteFaults, ServerRestartedMidCatchUpGetsEveryRecordOnce) {
  constexpr int kRecords = 200'000;
  std::vector<Record> records;
  for (int i = 0; i < kRecords; ++i) records.push_back(reading(i));
  insert_records(kDatabase, records);
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() > 0; }));
  // Stopped, then started once it is down (a restart may find it still stopping).
  stop_server();
  start_server();
  ASSERT_TRUE(eventually([] { return count_at_site() == kRecords; }));
  expect_each_once(kRecords);
}

TEST_F(SiteFaults, WrongPasswordIsToldWithoutThePasswordAndNothingIsSent) {
  PgConnection admin(server().admin());
  admin.execute("ALTER ROLE door2 PASSWORD 'changed-by-the-administrator'");
  insert_record(kDatabase, reading(1));
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door2"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] {
      return statuses_.any([](const SiteStatus& s) {
        return s.waiting == 1 && s.problem.find("could not connect") != std::string::npos &&
               s.problem.find("password authentication failed") != std::string::npos;
      });
    }));
  }
  admin.execute("ALTER ROLE door2 PASSWORD 'door2-secret'");
  EXPECT_FALSE(statuses_.any([](const SiteStatus& s) {
    return s.problem.find("door2-secret") != std::string::npos ||
           s.problem.find("changed-by") != std::string::npos;
  }));
  EXPECT_EQ(count_at_site(), 0);
}

TEST_F(SiteFaults, ARoleWithoutItsRightsIsRetriedUntilGranted) {
  PgConnection admin(server().admin());
  admin.execute("DROP ROLE IF EXISTS door3");
  admin.execute("CREATE ROLE door3 LOGIN PASSWORD 'door3-secret'");
  for (int i = 0; i < 5; ++i) insert_record(kDatabase, reading(i));
  SiteForwarder forwarder(kDatabase, server().conninfo("door3"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] {
    return statuses_.any([](const SiteStatus& s) {
      return s.waiting == 5 && s.problem.find("permission denied") != std::string::npos;
    });
  }));
  admin.execute("GRANT meridal_station TO door3");
  ASSERT_TRUE(eventually([] { return count_at_site("station = 'door3'") == 5; }));
}

TEST_F(SiteFaults, NewReadingsDoNotCutTheBackoffShort) {
  // A database of its own, so that its sessions are the station's tries alone.
  {
    PgConnection admin(server().admin("postgres"));
    admin.execute("DROP DATABASE IF EXISTS backoff");
    admin.execute("CREATE DATABASE backoff");
    admin.execute("DROP ROLE IF EXISTS door3");
    admin.execute("CREATE ROLE door3 LOGIN PASSWORD 'door3-secret'");
  }
  const std::string psql =
      "psql -q -v site_name=test_site -d '" + server().admin("backoff") + "' -f " SITE_SERVER_SQL;
  ASSERT_EQ(std::system(psql.c_str()), 0);
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door3", "backoff"), statuses_.sink());
    forwarder.start();
    // A reading every 200 ms for 8 s; the tries come after about 0, 1, 3 and 7 s.
    for (int i = 0; i < 40; ++i) {
      insert_record(kDatabase, reading(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  // A session's figures reach the statistics as it ends.
  PgConnection admin(server().admin("postgres"));
  ASSERT_TRUE(eventually([&] {
    return admin.query("SELECT count(*) FROM pg_stat_activity WHERE datname = 'backoff'")
               .text(0, 0) == "0";
  })) << "the station's sessions did not end";
  const long long tries = std::stoll(
      admin.query("SELECT sessions FROM pg_stat_database WHERE datname = 'backoff'").text(0, 0));
  EXPECT_GE(tries, 2);
  EXPECT_LE(tries, 5);
}

TEST_F(SiteFaults, AStationNeitherReadsNorWritesAnotherStationsRows) {
  insert_record(kDatabase, reading(1));
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), {});
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site("station = 'door1'") == 1; }));
  }
  PgConnection door2(server().conninfo("door2"));
  EXPECT_EQ(door2.query("SELECT count(*) FROM site_records").text(0, 0), "0");
  EXPECT_EQ(door2.query("UPDATE site_records SET name = 'x' RETURNING 1").rows(), 0);
  EXPECT_THROW(door2.execute("INSERT INTO site_records (station, local_rowid, \"time\", \"date\") "
                             "VALUES ('door1', 99, '08:00:00', '16-12-2026')"),
               SiteError);
  EXPECT_THROW(door2.execute("DELETE FROM site_records"), SiteError);
  // Its own rows carry its own name, whatever it asks for.
  door2.execute(
      "INSERT INTO site_records (local_rowid, \"time\", \"date\") "
      "VALUES (1, '08:00:00', '16-12-2026')");
  PgConnection office(server().conninfo("office"));
  EXPECT_EQ(
      office.query("SELECT string_agg(station, ',' ORDER BY station) FROM site_records").text(0, 0),
      "door1,door2");
  EXPECT_THROW(office.execute("UPDATE site_records SET name = 'x'"), SiteError);
  EXPECT_EQ(count_at_site("name = 'x'"), 0);
  expect_stations_write_only_as_their_login(server());
}

}  // namespace
