// The site's copy converges on the station's file whatever happened to either, against real
// servers: a failover to a standby that lagged, a restore, a record refused then allowed, a
// cloned station PC, an administrator's long lock, rows deleted and renumbered by VACUUM, a
// file restored with other readings at the same rowids, timeouts, a trigger that raises, an
// older backup of the file, and pgbouncer in transaction mode. Each ends with the site's rows
// compared with the file, row by row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "common/record_notifier.h"
#include "records/sqlite_handle.h"
#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/site_copy_check.h"
#include "site/site_servers.h"
#include "site/site_status.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

constexpr const char* kDatabase = "Mydatabase1.db";

Record reading(int i, const char* status = "NORMAL") {
  return {kGuest,
          kNamePlaceholder,
          kContactPlaceholder,
          std::to_string(360 + i % 20) + "°C",
          status,
          "08:" + std::to_string(10 + i / 60 % 50) + ":" + std::to_string(10 + i % 50),
          std::to_string(10 + i / 3000 % 18) + "-12-2026"};
}

void insert_readings(int from, int to, const std::string& database = kDatabase) {
  std::vector<Record> records;
  for (int i = from; i < to; ++i) records.push_back(reading(i));
  insert_records(database, records);
}

long long site_count(const std::string& admin_conninfo, const std::string& where) {
  PgConnection admin(admin_conninfo);
  return std::stoll(
      admin.query(("SELECT count(*) FROM site_records WHERE " + where).c_str()).text(0, 0));
}

// Every record of the file at the site as it is in the file, and the station says so.
void expect_converged(Statuses& statuses, const std::string& admin_conninfo,
                      const std::string& database = kDatabase) {
  ASSERT_TRUE(eventually([&] {
    return all_sent(statuses.last()) && rows_at_site(admin_conninfo) == rows_of_file(database);
  })) << site_status_text(statuses.last());
}

void identity(std::int64_t rowid, const std::string& name,
              const std::string& database = kDatabase) {
  const std::optional<StoredRecord> record = record_by_rowid(database, rowid);
  ASSERT_TRUE(record);
  ASSERT_TRUE(update_identity(database, *record, "E-" + std::to_string(rowid), name, "555",
                              SiteNote::InOutbox));
}

class SiteReconciliation : public SiteStationTest {
 protected:
  std::string admin() const { return server().admin(); }
  std::string door1() const { return server().conninfo("door1"); }
  // A station run that sends the whole file, then stops.
  void forward_until_all_sent() {
    SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  }
};

TEST_F(SiteReconciliation, AFailoverToAStandbyThatLaggedGetsTheLostRecordsAndUpdates) {
  StreamingStandby standby;
  // The station names both servers; only the one that takes writes is used.
  const Server& s = server();
  const std::string both = "host=" + s.host + ",127.0.0.1 port=" + s.port + "," +
                           std::to_string(standby.port()) +
                           " dbname=site user=door1 target_session_attrs=read-write";
  insert_readings(0, 500);
  SiteForwarder forwarder(kDatabase, both, statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  standby.wait_caught_up();
  standby.cut_streaming();
  insert_readings(500, 510);
  identity(3, "Ann");
  identity(7, "Bo");
  ASSERT_TRUE(eventually([&] {
    return site_count(admin(), "name IN ('Ann', 'Bo')") == 2 && all_sent(statuses_.last());
  }));
  standby.kill_primary_immediately();
  standby.promote();
  EXPECT_EQ(site_count(standby.admin(), "name IN ('Ann', 'Bo')"), 0);
  insert_readings(510, 511);
  expect_converged(statuses_, standby.admin());
  EXPECT_EQ(site_count(standby.admin(), "true"), 511);
}

TEST_F(SiteReconciliation, ARestoredSiteGetsTheUpdatesItLostWhileTheStationStaysConnected) {
  insert_readings(0, 100);
  SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  const SiteDump dump = dump_site();
  identity(5, "Dora");
  insert_readings(100, 120);
  ASSERT_TRUE(eventually([&] { return site_count(admin(), "name = 'Dora'") == 1; }));
  restore_site(dump);
  ASSERT_EQ(site_count(admin(), "name = 'Dora'"), 0);
  // The next reading's round finds the site's count of writes behind.
  insert_readings(120, 121);
  expect_converged(statuses_, admin());
}

TEST_F(SiteReconciliation, ARefusedRecordIsPassedOverNamedAndSentOnceAllowed) {
  PgConnection site_admin(admin());
  site_admin.execute("ALTER TABLE site_records ADD CONSTRAINT no_high CHECK (status <> 'HIGH')");
  insert_readings(0, 49);
  insert_records(kDatabase, {reading(49, "HIGH")});
  insert_readings(50, 100);
  {
    SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] {
      const SiteStatus s = statuses_.last();
      return s.passed_over == 1 && s.waiting == 0 && !s.warnings.empty() &&
             s.warnings.back().find("record 50 (") != std::string::npos &&
             s.warnings.back().find("no_high") != std::string::npos;
    })) << site_status_text(statuses_.last());
    EXPECT_EQ(site_count(admin(), "true"), 99);
    EXPECT_EQ(site_status_text(statuses_.last()).find("all records sent"), std::string::npos);
  }
  site_admin.execute("ALTER TABLE site_records DROP CONSTRAINT no_high");
  SiteForwarder restarted(kDatabase, door1(), statuses_.sink());
  restarted.start();
  expect_converged(statuses_, admin());
}

TEST_F(SiteReconciliation, ACopyOfTheStationFileIsRefusedAndTheOtherKeepsTheLogin) {
  insert_readings(0, 10);
  ASSERT_NO_FATAL_FAILURE(forward_until_all_sent());
  // PC B: a disk copy of PC A's folder, forwarding under the same login.
  std::filesystem::create_directory("b");
  for (const char* file : {"Mydatabase1.db", "Mydatabase1.db.installation", "Mydatabase1.db.site"})
    std::filesystem::copy_file(file, std::string("b/") + file);
  const std::string copy = "b/Mydatabase1.db";
  Statuses statuses_b;
  SiteForwarder a(kDatabase, door1(), statuses_.sink());
  SiteForwarder b(copy, door1(), statuses_b.sink());
  a.start();
  b.start();
  // Each takes 20 readings at the same rowids and seconds; B's are HIGH.
  for (int i = 10; i < 30; ++i) {
    insert_record(kDatabase, reading(i));
    insert_record(copy, reading(i, "HIGH"));
  }
  const auto refused = [](const SiteStatus& s) {
    return s.problem.find("refuses this station file") != std::string::npos;
  };
  ASSERT_TRUE(eventually([&] { return refused(statuses_.last()) || refused(statuses_b.last()); }))
      << site_status_text(statuses_.last()) << "\n"
      << site_status_text(statuses_b.last());
  const bool a_kept = refused(statuses_b.last());
  Statuses& winner = a_kept ? statuses_ : statuses_b;
  Statuses& loser = a_kept ? statuses_b : statuses_;
  const std::string winner_file = a_kept ? kDatabase : copy;
  const std::string loser_file = a_kept ? copy : kDatabase;
  insert_record(winner_file, reading(30));
  insert_record(loser_file, reading(31));
  ASSERT_TRUE(eventually([&] {
    const SiteStatus s = winner.last();
    return all_sent(s) && !s.warnings.empty() &&
           s.warnings.back().find("was refused") != std::string::npos;
  })) << site_status_text(winner.last());
  EXPECT_EQ(rows_at_site(admin()), rows_of_file(winner_file));
  EXPECT_TRUE(refused(loser.last())) << site_status_text(loser.last());
  EXPECT_EQ(rows_of_file(loser_file).size(), 31u);  // its readings stay safe at its PC
  // The administrator frees the login for the copy, which then forwards its own file.
  PgConnection(admin()).query("SELECT meridal_release_door('door1')");
}

TEST_F(SiteReconciliation, AnAdministratorsLockIsToldAndStoppingDoesNotWaitForIt) {
  insert_readings(0, 10);
  SiteForwarder first(kDatabase, door1(), statuses_.sink());
  first.start();
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  PgConnection locker(admin());
  locker.execute("BEGIN");
  locker.execute("LOCK TABLE site_records IN ACCESS EXCLUSIVE MODE");
  identity(2, "Eve");
  insert_readings(10, 11);
  ASSERT_TRUE(eventually([&] {
    const SiteStatus s = statuses_.last();
    return s.waiting == 1 && s.updates == 1 && s.problem.find("locked") != std::string::npos;
  })) << site_status_text(statuses_.last());
  {
    // A station whose limits would wait for the lock far longer is cut short when it stops.
    Statuses patient_statuses;
    auto patient = std::make_unique<SiteForwarder>(
        kDatabase, door1(), patient_statuses.sink(),
        SiteLimits{std::chrono::minutes(5), std::chrono::minutes(5)});
    patient->start();
    insert_readings(11, 12);
    // Waiting on the lock for longer than the first station's own lock timeout: the patient one.
    ASSERT_TRUE(eventually([&] {
      return PgConnection(admin())
                 .query(
                     "SELECT count(*) FROM pg_stat_activity WHERE usename = 'door1' AND "
                     "wait_event_type = 'Lock' AND query_start < now() - interval '7 s'")
                 .text(0, 0) != "0";
    }));
    const auto stopping = std::chrono::steady_clock::now();
    patient.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(10));
  }
  locker.execute("COMMIT");
  insert_readings(12, 13);
  expect_converged(statuses_, admin());
  EXPECT_EQ(site_count(admin(), "name = 'Eve'"), 1);
}

TEST_F(SiteReconciliation, RowsDeletedAndRenumberedByVacuumAreNeitherDoubledNorDropped) {
  insert_readings(0, 100);
  ASSERT_NO_FATAL_FAILURE(forward_until_all_sent());
  {
    SqliteConnection file(kDatabase, false);
    file.execute("DELETE FROM device_data WHERE rowid BETWEEN 11 AND 20");
    file.execute("VACUUM");
  }
  ASSERT_EQ(record_by_rowid(kDatabase, 11)->record, reading(20));  // renumbered
  SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
  forwarder.start();
  expect_converged(statuses_, admin());
  // The ten readings gone from the file stay at the site, marked.
  EXPECT_EQ(site_count(admin(), "true"), 100);
  EXPECT_EQ(site_count(admin(), "NOT at_station AND rowid_at_station BETWEEN 11 AND 20"), 10);
}

TEST_F(SiteReconciliation, AFileRestoredWithOtherReadingsAtTheSameRowidsAndSecondsIsSentWhole) {
  insert_readings(0, 150);
  ASSERT_NO_FATAL_FAILURE(forward_until_all_sent());
  // Another file in its place: the same seconds at the same rowids, record 150 HIGH, and
  // 49 more.
  std::filesystem::remove(kDatabase);
  create_database(kDatabase);
  insert_readings(0, 149);
  Record high = reading(149, "HIGH");
  insert_records(kDatabase, {high});
  insert_readings(150, 199);
  SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
  forwarder.start();
  expect_converged(statuses_, admin());
  EXPECT_EQ(site_count(admin(), "local_rowid = 150 AND status = 'HIGH'"), 1);
  EXPECT_EQ(site_count(admin(), "NOT at_station AND rowid_at_station = 150"), 1);
}

TEST_F(SiteReconciliation, TimeoutsMakeBatchesSmallerAndARaisingTriggerBlocksOnlyItsRecord) {
  PgConnection site_admin(admin());
  // The login's own limit would cut every batch short; a trigger makes each row slow, and
  // raises for one record in a thousand.
  site_admin.execute("ALTER ROLE door1 SET statement_timeout = '200ms'");
  site_admin.execute(
      "CREATE FUNCTION slow_or_raise() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NEW.name = 'RAISE' THEN RAISE EXCEPTION 'no, not %', NEW.local_rowid; END IF; "
      "PERFORM pg_sleep(0.001); RETURN NEW; END $$");
  site_admin.execute(
      "CREATE TRIGGER slow_or_raise BEFORE INSERT ON site_records "
      "FOR EACH ROW EXECUTE FUNCTION slow_or_raise()");
  std::vector<Record> records;
  for (int i = 0; i < 3000; ++i) {
    records.push_back(reading(i));
    if (i % 1000 == 500) records.back().name = "RAISE";
  }
  insert_records(kDatabase, records);
  {
    SiteForwarder forwarder(kDatabase, door1(), statuses_.sink(),
                            SiteLimits{std::chrono::milliseconds(1500), std::chrono::seconds(5)});
    forwarder.start();
    ASSERT_TRUE(eventually(
        [&] {
          const SiteStatus s = statuses_.last();
          return s.passed_over == 3 && s.waiting == 0 && s.problem.empty();
        },
        std::chrono::seconds(180)))
        << site_status_text(statuses_.last());
    EXPECT_NE(statuses_.last().warnings.back().find("no, not"), std::string::npos);
    EXPECT_EQ(site_count(admin(), "true"), 2997);
  }
  site_admin.execute("DROP TRIGGER slow_or_raise ON site_records");
  site_admin.execute("ALTER ROLE door1 RESET statement_timeout");
  SiteForwarder restarted(kDatabase, door1(), statuses_.sink());
  restarted.start();
  expect_converged(statuses_, admin());
}

TEST_F(SiteReconciliation, AnOlderBackupOfTheFileTakesTheSitesNewerIdentity) {
  insert_readings(0, 300);
  {
    SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
    std::filesystem::copy_file(kDatabase, "backup.db");
    identity(300, "Carol");
    ASSERT_TRUE(eventually([&] { return site_count(admin(), "name = 'Carol'") == 1; }));
  }
  std::filesystem::copy_file("backup.db", kDatabase,
                             std::filesystem::copy_options::overwrite_existing);
  SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
  forwarder.start();
  expect_converged(statuses_, admin());
  EXPECT_EQ(record_by_rowid(kDatabase, 300)->record.name, "Carol");
  // A later Update at the station wins again.
  identity(300, "Carol Example");
  ASSERT_TRUE(eventually([&] { return site_count(admin(), "name = 'Carol Example'") == 1; }));
  expect_converged(statuses_, admin());
}

TEST_F(SiteReconciliation, ThroughPgbouncerInTransactionModeAcrossRestarts) {
  Pgbouncer pooler;
  insert_readings(0, 50);
  {
    SiteForwarder forwarder(kDatabase, pooler.conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  }
  // The restarted station gets back a server connection another session used.
  insert_readings(50, 60);
  SiteForwarder forwarder(kDatabase, pooler.conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] { return site_count(admin(), "true") == 60; }))
      << site_status_text(statuses_.last());
  pooler.restart();
  identity(4, "Fay");
  insert_readings(60, 70);
  expect_converged(statuses_, admin());
  EXPECT_EQ(site_count(admin(), "name = 'Fay'"), 1);
}

TEST_F(SiteReconciliation, AwkwardTextsHaveTheSameDigestAtBothEnds) {
  SqliteConnection file(kDatabase, false);
  for (const char* name :
       {"'Müller 🙂'", "'back\\slash \"quote\" {brace,comma}'", "''",
        "CAST(X'4DFC6C6C' AS TEXT)", "CAST(X'41004243' AS TEXT)", "'N'", "'3:abc,4:defg'"})
    file.execute((std::string("INSERT INTO device_data VALUES('E', ") + name +
                  ", 'c', '36.5°C', 'NORMAL', '08:00:00', '16-12-2026')")
                     .c_str());
  SiteForwarder forwarder(kDatabase, door1(), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }))
      << site_status_text(statuses_.last());
  EXPECT_EQ(site_count(admin(), "true"), 7);
  // The same readings seven times over: told apart by their occurrence.
  EXPECT_EQ(site_count(admin(), "occurrence = 6"), 1);
}

}  // namespace
