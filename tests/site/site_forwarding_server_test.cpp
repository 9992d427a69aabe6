// Forwarding to a real PostgreSQL: catch-up of records saved before, new records, identity
// updates, a records file replaced under the station, a site restored or replaced under it,
// texts that are not UTF-8, a damaged progress file, rowids anywhere, and outbox notes of
// Updates that never took effect.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>

#include "common/record_notifier.h"
#include "records/site_progress.h"
#include "records/sqlite_handle.h"
#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/forwarder/site_start.h"
#include "site/site_copy_check.h"
#include "site/site_server.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

// Checks that the site ends up with the same rows as the local records file, whatever happens to
// the file, the progress file or the site's database. Tests write records through the store, or as
// raw SQL for contents the store would not produce, and a SiteForwarder carries them over while
// the test polls the site. rows_at_site and rows_of_file then give both sides in the same shape
// for a full comparison. The last tests cover start_site_forwarding, which reads site.conf, and
// need no server.
constexpr const char* kDatabase = "Mydatabase1.db";

Record reading(int i, const std::string& date = "16-12-2026") {
  return {kGuest,
          kNamePlaceholder,
          kContactPlaceholder,
          std::to_string(360 + i % 20) + "°C",
          "NORMAL",
          "08:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50),
          date};
}

// The administrator's tools on the site's database, the password through the environment.
void admin_tool(const std::string& command) {
  // The ASSERT below returns from this helper only and the calling test goes on, so a caller that
  // depends on the tool's effect checks that effect itself.
  const Server& s = server();
  const std::string line = "PGPASSWORD='" + s.admin_password + "' " + command + " -h " + s.host +
                           " -p " + s.port + " -U " + s.admin_user + " -d site";
  ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// A record as another program may have written it: any bytes, any rowid.
void raw_insert(const std::string& rowid, const std::string& name_sql, const std::string& time) {
  SqliteConnection file(kDatabase, false);
  const std::string sql =
      "INSERT INTO device_data(rowid, EMPLOYEE_ID, NAME, CONTACT, TEMP, "
      "STATUS, TIME, DATE) VALUES(" +
      rowid + ", 'GUEST', " + name_sql + ", 'c', '36.5°C', 'NORMAL', '" + time + "', '16-12-2026')";
  file.execute(sql.c_str());
  notify_records_changed();
}

using SiteForwarding = SiteStationTest;

TEST_F(SiteForwarding, SendsEarlierAndNewRecordsOnceAndEveryIdentityUpdate) {
  // Records saved before the site was configured go first, escaped texts among them.
  Record awkward = reading(0);
  awkward.name = "Tab\there, back\\slash, new\nline";
  insert_records(kDatabase, {awkward, reading(1), reading(2)});
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
    for (int i = 3; i < 8; ++i) insert_record(kDatabase, reading(i));
    ASSERT_TRUE(eventually([] { return count_at_site() == 8; }));
    const auto first = record_by_rowid(kDatabase, 1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(
        update_identity(kDatabase, *first, "E-1", "Ann Example", "555-0101", SiteNote::InOutbox));
    ASSERT_TRUE(eventually([] { return count_at_site("name = 'Ann Example'") == 1; }));
  }
  // An update while no forwarder runs is kept beside the file and sent at the next start.
  const auto fifth = record_by_rowid(kDatabase, 5);
  ASSERT_TRUE(
      update_identity(kDatabase, *fifth, "E-5", "Bo Example", "555-0105", SiteNote::InOutbox));
  EXPECT_EQ(identity_notes(kDatabase).size(), 1u);
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site("name = 'Bo Example'") == 1; }));
    ASSERT_TRUE(eventually([] { return identity_notes(kDatabase).empty(); }));
  }
  EXPECT_EQ(rows_at_site(server().admin()), rows_of_file());
  EXPECT_EQ(count_at_site("station <> 'door1'"), 0);
  EXPECT_EQ(statuses_.last(), SiteStatus{.checked = true});
}

TEST_F(SiteForwarding, AReplacedFileIsSentWholeBesideTheRowsOfTheOldOne) {
  insert_records(kDatabase, {reading(1), reading(2), reading(3)});
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
  }
  // Another file with fewer records of another day takes its place, progress file kept.
  std::filesystem::remove(kDatabase);
  create_database(kDatabase);
  // Rowids 1 and 2 come again with another date. The site has to keep them beside the old rows, 3
  // + 2 = 5, so a rowid alone does not identify a record there.
  insert_records(kDatabase, {reading(1, "17-12-2026"), reading(2, "17-12-2026")});
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == 5; }));
  EXPECT_EQ(count_at_site("\"date\" = '16-12-2026'"), 3);
  EXPECT_EQ(count_at_site("\"date\" = '17-12-2026'"), 2);
}

TEST_F(SiteForwarding, ARestoredSiteIsRefilledWithoutDoubling) {
  std::vector<Record> records;
  for (int i = 0; i < 100; ++i) records.push_back(reading(i));
  insert_records(kDatabase, records);
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == 100; }));
  admin_tool("pg_dump -Fc -f site.dump");
  records.clear();
  for (int i = 100; i < 150; ++i) records.push_back(reading(i));
  insert_records(kDatabase, records);
  ASSERT_TRUE(eventually([] { return count_at_site() == 150; }));
  admin_tool("pg_restore --clean site.dump");
  ASSERT_EQ(count_at_site(), 100);
  for (int i = 150; i < 160; ++i) insert_record(kDatabase, reading(i));
  ASSERT_TRUE(eventually([] { return count_at_site() == 160; }));
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }))
      << site_status_text(statuses_.last());
  EXPECT_EQ(rows_at_site(server().admin()), rows_of_file());
}

TEST_F(SiteForwarding, ASiteConfNamingAnotherDatabaseGetsEveryRecord) {
  insert_records(kDatabase, {reading(1), reading(2), reading(3)});
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
  }
  {
    PgConnection admin(server().admin("postgres"));
    admin.execute("DROP DATABASE IF EXISTS other_site");
    admin.execute("CREATE DATABASE other_site");
  }
  const std::string psql = "psql -q -v site_name=other_site -d '" + server().admin("other_site") +
                           "' -f " SITE_SERVER_SQL;
  ASSERT_EQ(std::system(psql.c_str()), 0);
  SiteForwarder forwarder(kDatabase, server().conninfo("door1", "other_site"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] {
    PgConnection admin(server().admin("other_site"));
    return admin.query("SELECT count(*) FROM site_records").text(0, 0) == "3";
  })) << site_status_text(statuses_.last());
}

TEST_F(SiteForwarding, TextsThatAreNotUtf8AndRefusedRecordsNeverBlockTheGoodOnes) {
  // A rule of the site's own, which one record breaks.
  PgConnection admin(server().admin());
  // Refuses one row inside a batch of good ones, which shows whether a single bad record holds
  // back its neighbours. The constraint stays in the shared table until it is dropped below.
  admin.execute("ALTER TABLE site_records ADD CONSTRAINT not_refused CHECK (name <> 'REFUSED')");
  std::vector<Record> good;
  for (int i = 0; i < 100; ++i) good.push_back(reading(i));
  insert_records(kDatabase, good);
  // The CAST keeps the bytes as they are: a zero byte inside the name here, and further down a
  // byte that is not valid UTF-8.
  raw_insert("NULL", "CAST(X'41004243' AS TEXT)", "09:00:01");
  insert_records(kDatabase, good);
  raw_insert("NULL", "CAST(X'4DFC6C6C5C6572' AS TEXT)", "09:00:02");
  Record refused = reading(7);
  refused.name = "REFUSED";
  insert_records(kDatabase, {refused});
  insert_records(kDatabase, good);
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    // The file holds 100 + 1 + 100 + 1 + 1 + 100 = 303 records, and all but the refused one
    // arrive. That one comes after 202 others, which is why the warning names record 203.
    ASSERT_TRUE(eventually([] { return count_at_site() == 302; }));
    ASSERT_TRUE(eventually([&] {
      // One copy is taken so that both conditions are judged on the same status. The refused
      // record no longer counts as waiting; it lives on as a warning.
      const SiteStatus s = statuses_.last();
      return s.waiting == 0 && s.warnings.size() == 1 &&
             s.warnings[0].find("record 203 (16-12-2026 08:10:17) was refused") !=
                 std::string::npos &&
             s.warnings[0].find("not_refused") != std::string::npos;
    })) << site_status_text(statuses_.last());
  }
  admin.execute("ALTER TABLE site_records DROP CONSTRAINT not_refused");
  // The bad bytes written as \xHH, and the text's backslash doubled.
  EXPECT_EQ(count_at_site("name = 'A\\x00BC'"), 1);
  // PostgreSQL takes backslashes in a plain literal as they stand, so after C++ has read this
  // string the name looked for holds two backslashes before "er".
  EXPECT_EQ(count_at_site("name = 'M\\xFCll\\\\er'"), 1);
  EXPECT_EQ(count_at_site("name = 'REFUSED'"), 0);
}

TEST_F(SiteForwarding, AnUpdateAfterTheFileIsReplacedReachesTheSite) {
  for (const bool server_down : {false, true}) {
    SCOPED_TRACE(server_down ? "server down while the replacement is found" : "server up");
    empty_site();
    std::filesystem::remove(kDatabase);
    std::filesystem::remove(site_progress_path(kDatabase));
    create_database(kDatabase);
    insert_records(kDatabase, {reading(1), reading(2)});
    std::filesystem::copy_file(kDatabase, "backup.db",
                               std::filesystem::copy_options::overwrite_existing);
    insert_records(kDatabase, {reading(3)});
    Statuses statuses;
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
    if (server_down) stop_server();
    // The backup put back: the last record sent is gone from the file.
    std::filesystem::copy_file("backup.db", kDatabase,
                               std::filesystem::copy_options::overwrite_existing);
    insert_record(kDatabase, reading(4));
    if (server_down) {
      ASSERT_TRUE(eventually(
          [&] { return statuses.any([](const SiteStatus& s) { return !s.problem.empty(); }); }));
    }
    const auto first = record_by_rowid(kDatabase, 1);
    ASSERT_TRUE(update_identity(kDatabase, *first, "EMP-30000", "Ann Example", "555-0101",
                                SiteNote::InOutbox));
    if (server_down) start_server();
    ASSERT_TRUE(eventually([] { return count_at_site("employee_id = 'EMP-30000'") == 1; }));
    ASSERT_TRUE(eventually([&] { return all_sent(statuses.last()); }));
    EXPECT_EQ(count_at_site("local_rowid = 1 AND employee_id = 'EMP-30000' AND "
                            "name = 'Ann Example' AND contact = '555-0101'"),
              1);
  }
}

TEST_F(SiteForwarding, ADamagedProgressFileIsSetAsideAndAnUpdateWithoutASiteNeedsIt) {
  insert_records(kDatabase, {reading(1), reading(2)});
  std::ofstream(site_progress_path(kDatabase), std::ios::binary) << "not a database\x01\x02";
  const auto first = record_by_rowid(kDatabase, 1);
  ASSERT_TRUE(update_identity(kDatabase, *first, "E-1", "Ann", "555", SiteNote::None));
  {
    std::ifstream progress(site_progress_path(kDatabase), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(progress), {}), "not a database\x01\x02");
  }
  // With a site, the Update goes through, and the forwarder starts over beside the old file.
  ASSERT_TRUE(update_identity(kDatabase, *first, "E-2", "Bea", "556", SiteNote::InOutbox));
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site("employee_id = 'E-2'") == 1; }));
  ASSERT_TRUE(eventually([] { return count_at_site() == 2; }));
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator("."))
    kept |= entry.path().filename().string().rfind(kDatabase + std::string(".site.unreadable-"),
                                                   0) == 0;
  EXPECT_TRUE(kept);
}

TEST_F(SiteForwarding, RecordsAtAnyRowidAreSent) {
  raw_insert("-5", "'below zero'", "07:00:00");
  raw_insert("0", "'zero'", "07:00:01");
  insert_record(kDatabase, reading(1));
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
  // After a record at the largest rowid, new records take free rowids anywhere.
  raw_insert("9223372036854775807", "'largest'", "07:00:02");
  ASSERT_TRUE(eventually([] { return count_at_site() == 4; }));
  for (int i = 2; i < 6; ++i) insert_record(kDatabase, reading(i));
  ASSERT_TRUE(eventually([] { return count_at_site() == 8; }));
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  EXPECT_EQ(rows_at_site(server().admin()), rows_of_file());
}

// A note whose identity the record lacks (an Update killed between its note and its commit)
// sends nothing; an Update goes with the time it was made.
TEST_F(SiteForwarding, ANoteTheRecordLacksSendsNothingAndAnUpdateGoesWithItsTime) {
  insert_records(kDatabase, {reading(1), reading(2)});
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == 2; }));
  const auto now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  ASSERT_TRUE(note_identity_update(kDatabase, 1, {"E-9", "Never", "000"}, now_ms()));
  const std::int64_t before = now_ms();
  ASSERT_TRUE(update_identity(kDatabase, *record_by_rowid(kDatabase, 2), "E-2", "Bea", "556",
                              SiteNote::InOutbox));
  const std::int64_t after = now_ms();
  ASSERT_TRUE(eventually(
      [] { return count_at_site("name = 'Bea'") == 1 && identity_notes(kDatabase).empty(); }));
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }));
  // Record 1 was not sent again: the site has no time for its identity.
  EXPECT_EQ(count_at_site("local_rowid = 1 AND name = 'NAME' AND identity_at IS NULL"), 1);
  EXPECT_EQ(count_at_site("local_rowid = 2 AND round(extract(epoch FROM identity_at) * 1000) "
                          "BETWEEN " +
                          std::to_string(before) + " AND " + std::to_string(after)),
            1);
  EXPECT_EQ(rows_at_site(server().admin()), rows_of_file());
}

TEST(SiteStart, WithoutSiteConfNothingStartsAndNothingIsWritten) {
  TempWorkDir dir;
  create_database(kDatabase);
  const SiteStart start = start_site_forwarding(kDatabase, "site.conf", {});
  EXPECT_FALSE(start.forwarder);
  // An absent site.conf is not an error; the empty problem sets it apart from the unusable files
  // in the next test.
  EXPECT_TRUE(start.problem.empty());
  EXPECT_FALSE(std::filesystem::exists(site_progress_path(kDatabase)));
}

TEST(SiteStart, AnUnusableSiteConfIsToldAndNoSiteIsUsed) {
  TempWorkDir dir;
  create_database(kDatabase);
  // Each pair holds a file's text and a part of the message it must lead to. The second is well
  // formed and still refused, because it carries a password; in the last, the slash inside the
  // password has to be written as %2F.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host=db.example\n", "conninfo"},
      {"conninfo = host=db user=door1 password=hunter2\n", "password"},
      {"conninfo = host='unclosed\n", "cannot read"},
      {"conninfo = host=db user=door1 password=\"quoted hunter2\"\n", "cannot read"},
      {"conninfo = postgresql://door1:hunter2@[::1/site\n", "cannot read"},
      {"conninfo = postgresql://door1:hunter2/x@db/site\n", "%2F"},
  };
  for (const auto& [text, said] : cases) {
    std::ofstream("site.conf") << text;
    const SiteStart start = start_site_forwarding(kDatabase, "site.conf", {});
    EXPECT_FALSE(start.forwarder) << text;
    EXPECT_NE(start.problem.find(said), std::string::npos) << start.problem;
    EXPECT_EQ(start.problem.find("hunter2"), std::string::npos) << start.problem;
  }
}

}  // namespace
