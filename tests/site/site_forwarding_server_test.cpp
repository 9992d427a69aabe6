// Forwarding to a real PostgreSQL: catch-up of records saved before, new records, identity
// updates, and a records file replaced under the station.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <vector>

#include "records/site_progress.h"
#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/forwarder/site_start.h"
#include "site/site_server.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

constexpr const char* kDatabase = "Mydatabase1.db";

Record reading(int i, const std::string& date = "16-12-2026") {
  return {kGuest, kNamePlaceholder, kContactPlaceholder, std::to_string(360 + i % 20) + "°C",
          "NORMAL", "08:" + std::to_string(10 + i / 60) + ":" + std::to_string(10 + i % 50), date};
}

// The statuses a forwarder told, kept for the test to read.
struct Statuses {
  std::mutex mutex;
  std::vector<SiteStatus> seen;
  SiteStatusSink sink() {
    return [this](const SiteStatus& s) {
      const std::lock_guard lock(mutex);
      seen.push_back(s);
    };
  }
  SiteStatus last() {
    const std::lock_guard lock(mutex);
    return seen.empty() ? SiteStatus{} : seen.back();
  }
};

// The site's rows of a station as text, in local rowid order.
std::vector<std::vector<std::string>> rows_at_site(const std::string& station) {
  PgConnection admin(server().admin());
  const PgResult result = admin.query(
      "SELECT local_rowid, employee_id, name, contact, temp, status, \"time\", \"date\" "
      "FROM site_records WHERE station = $1 ORDER BY local_rowid",
      {station});
  std::vector<std::vector<std::string>> rows;
  for (int r = 0; r < result.rows(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < result.columns(); ++c) rows.back().push_back(result.text(r, c));
  }
  return rows;
}

std::vector<std::vector<std::string>> rows_of_file() {
  std::vector<std::vector<std::string>> rows;
  all_records(kDatabase, [&](const StoredRecord& s) {
    const Record& r = s.record;
    rows.push_back({std::to_string(s.rowid), r.employee_id, r.name, r.contact, r.temp, r.status,
                    r.time, r.date});
  });
  return rows;
}

class SiteForwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_site();
    if (IsSkipped() || HasFatalFailure()) return;
    empty_site();
    database_creation(kDatabase);
  }
  TempWorkDir dir_;
  Statuses statuses_;
};

TEST_F(SiteForwarding, SendsEarlierAndNewRecordsOnceAndEveryIdentityUpdate) {
  // Records saved before the site was configured go first, escaped texts among them.
  Record awkward = reading(0);
  awkward.name = "Tab\there, back\\slash, new\nline";
  insertions(kDatabase, {awkward, reading(1), reading(2)});
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
    for (int i = 3; i < 8; ++i) insertion(kDatabase, reading(i));
    ASSERT_TRUE(eventually([] { return count_at_site() == 8; }));
    const auto first = record_by_rowid(kDatabase, 1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(identity_update(kDatabase, *first, "E-1", "Ann Example", "555-0101"));
    ASSERT_TRUE(eventually([] { return count_at_site("name = 'Ann Example'") == 1; }));
  }
  // An update while no forwarder runs is kept beside the file and sent at the next start.
  const auto fifth = record_by_rowid(kDatabase, 5);
  ASSERT_TRUE(identity_update(kDatabase, *fifth, "E-5", "Bo Example", "555-0105"));
  EXPECT_EQ(identity_notes(kDatabase).size(), 1u);
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site("name = 'Bo Example'") == 1; }));
    ASSERT_TRUE(eventually([] { return identity_notes(kDatabase).empty(); }));
  }
  EXPECT_EQ(rows_at_site("door1"), rows_of_file());
  EXPECT_EQ(count_at_site("station <> 'door1'"), 0);
  EXPECT_EQ(statuses_.last(), (SiteStatus{0, ""}));
}

TEST_F(SiteForwarding, AReplacedFileIsSentWholeBesideTheRowsOfTheOldOne) {
  insertions(kDatabase, {reading(1), reading(2), reading(3)});
  {
    SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([] { return count_at_site() == 3; }));
  }
  // Another file with fewer records of another day takes its place, progress file kept.
  std::filesystem::remove(kDatabase);
  database_creation(kDatabase);
  insertions(kDatabase, {reading(1, "17-12-2026"), reading(2, "17-12-2026")});
  SiteForwarder forwarder(kDatabase, server().conninfo("door1"), statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([] { return count_at_site() == 5; }));
  EXPECT_EQ(count_at_site("\"date\" = '16-12-2026'"), 3);
  EXPECT_EQ(count_at_site("\"date\" = '17-12-2026'"), 2);
}

TEST(SiteStart, WithoutSiteConfNothingStartsAndNothingIsWritten) {
  TempWorkDir dir;
  database_creation(kDatabase);
  const SiteStart start = start_site_forwarding(kDatabase, "site.conf", {});
  EXPECT_FALSE(start.forwarder);
  EXPECT_TRUE(start.problem.empty());
  EXPECT_FALSE(std::filesystem::exists(site_progress_path(kDatabase)));
}

TEST(SiteStart, AnUnusableSiteConfIsToldAndNoSiteIsUsed) {
  TempWorkDir dir;
  database_creation(kDatabase);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host=db.example\n", "conninfo"},
      {"conninfo = host=db user=door1 password=hunter2\n", "password"},
      {"conninfo = host='unclosed\n", "cannot be read"},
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
