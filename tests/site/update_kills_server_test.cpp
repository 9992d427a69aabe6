// The operator's Update of a record the site already holds, killed at every step of the
// engine's, with a site configured: the records file in WAL mode kept open by another
// program, or with a rollback journal. After each kill the record holds its old identity or
// its new one; the real forwarder, run on what the kill left against a copy of the site as
// it was, tells "all records sent", and the site holds the identity the file held after the
// kill: an Update that reached the file is never undone by the site's older identity.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "records/site_progress.h"
#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/pg_connection.h"
#include "site/site_copy_check.h"
#include "site/site_server.h"
#include "support/power_cut_sweep.h"

using namespace site_test;

void PrintTo(const NotedIdentity& identity, std::ostream* out) {
  *out << identity.employee_id << " / " << identity.name << " / " << identity.contact;
}

namespace {

namespace fs = std::filesystem;

constexpr const char* kFile = "Mydatabase1.db";
constexpr std::int64_t kUpdated = 2;                 // the rowid the Update goes to
const NotedIdentity kBefore{"E-1", "Ann", "555-1"};  // at the site, with its time
const NotedIdentity kAfter{"E-2", "Bea", "555-2"};

NotedIdentity identity_in(const std::string& database) {
  const Record r = record_by_rowid(database, kUpdated)->record;
  return {r.employee_id, r.name, r.contact};
}

// Runs the real forwarder on the file until it tells "all records sent".
void forward_until_all_sent(const std::string& database, const std::string& site_database) {
  Statuses statuses;
  SiteForwarder forwarder(database, server().conninfo("door1", site_database), statuses.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] { return all_sent(statuses.last()); }))
      << site_status_text(statuses.last());
}

// A copy of a site database; retried while another session is in the source (an earlier
// forwarder's backend still ending).
void copy_database(const std::string& from, const std::string& to) {
  ASSERT_TRUE(eventually([&] {
    try {
      PgConnection(server().admin("postgres"))
          .execute(("CREATE DATABASE " + to + " TEMPLATE " + from).c_str());
      return true;
    } catch (const SiteError&) {
      return false;
    }
  }));
}

void drop_database(const std::string& name) {
  PgConnection(server().admin("postgres"))
      .execute(("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str());
}

// The site as it was before the Update, kept aside, and a copy of it for one kill point's
// forwarder.
constexpr const char* kSiteBefore = "site_before_update";
class SiteCopy {
 public:
  explicit SiteCopy(std::string name) : name_(std::move(name)) {
    copy_database(kSiteBefore, name_);
  }
  ~SiteCopy() { drop_database(name_); }
  SiteCopy(const SiteCopy&) = delete;
  SiteCopy& operator=(const SiteCopy&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Where the kills' files are kept for the site's check, one folder each, in kill order.
fs::path kills_folder(const fs::path& base) { return base / "kills"; }

// In a killed child, in the folder the kill left: checks the record and reads the outbox, so
// that both files' journals are settled here, where any super-journal they name is found;
// then keeps a copy.
std::string check_and_keep(const fs::path& base) {
  const NotedIdentity now = identity_in(kFile);
  identity_notes(kFile);
  const fs::path kills = kills_folder(base);
  const auto kept = std::distance(fs::directory_iterator(kills), fs::directory_iterator());
  fs::copy(".", kills / std::to_string(kept + 1), fs::copy_options::recursive);
  if (now != kBefore && now != kAfter) return "the record has " + now.name + "; ";
  return {};
}

struct Mode {
  const char* name;
  bool wal;
};
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode.name; }

class UpdateKills : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    prepare_site();
    if (IsSkipped() || HasFatalFailure()) return;
    empty_site();
  }
};

TEST_P(UpdateKills, AtEveryStepTheSiteEndsWithTheIdentityTheFileHolds) {
  const Mode mode = GetParam();
  const auto dir = power_cut::work_folder();
  const fs::path base = dir->path();
  fs::create_directories(base / "run");
  fs::create_directories(kills_folder(base));
  fs::current_path(base / "run");
  create_database(kFile);
  for (int i = 0; i < 3; ++i)
    insert_record(kFile, {kGuest, kNamePlaceholder, kContactPlaceholder, "36." + std::to_string(i),
                          "NORMAL", "08:00:0" + std::to_string(i), "16-12-2026"});
  ASSERT_EQ(site_progress_opening(kFile), "");
  {
    // The record and an earlier Update of it are at the site, that one with its time.
    Statuses statuses;
    SiteForwarder forwarder(kFile, server().conninfo("door1"), statuses.sink());
    forwarder.start();
    ASSERT_TRUE(eventually([&] { return all_sent(statuses.last()); }));
    ASSERT_TRUE(update_identity(kFile, *record_by_rowid(kFile, kUpdated), kBefore.employee_id,
                                kBefore.name, kBefore.contact, SiteNote::InOutbox));
    ASSERT_TRUE(eventually([&] {
      return count_at_site("name = 'Ann' AND identity_at IS NOT NULL") == 1 &&
             all_sent(statuses.last());
    }));
  }
  const StoredRecord target = *record_by_rowid(kFile, kUpdated);
  drop_database(kSiteBefore);
  copy_database("site", kSiteBefore);

  power_cut::single_threaded_engine();
  sqlite3* other = nullptr;
  if (mode.wal) {
    // Another program set the file to WAL and keeps it open, a read lock held throughout:
    // each child inherits it.
    ASSERT_EQ(sqlite3_open(kFile, &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; SELECT count(*) FROM device_data",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  power_cut::SweepResult swept;
  {
    power_cut::Vfs vfs;
    swept = power_cut::sweep(
        vfs, base, {.kinds = {power_cut::Cut::Kill}, .every_step = true},
        [&] {
          update_identity(kFile, target, kAfter.employee_id, kAfter.name, kAfter.contact,
                          SiteNote::InOutbox);
        },
        [&] { return check_and_keep(base); });
    if (mode.wal) {
      EXPECT_TRUE(fs::exists(std::string(kFile) + "-wal"));
    }
    sqlite3_close(other);
  }
  power_cut::serialized_engine();
  for (const std::string& fault : swept.faults) ADD_FAILURE() << fault;
  EXPECT_EQ(swept.failures, 0);
  EXPECT_EQ(identity_in(kFile), kAfter);

  // The site's check, for every kill point and for the Update that was not killed.
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(kills_folder(base))) folders.push_back(entry);
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::stoi(a.filename().string()) < std::stoi(b.filename().string());
  });
  const std::size_t kills = folders.size();
  ASSERT_EQ(kills, static_cast<std::size_t>(swept.cuts));
  folders.push_back(fs::current_path());
  int old_kept = 0;
  const auto started = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < folders.size(); ++at) {
    SCOPED_TRACE(at < kills
                     ? "kill point " + std::to_string(at + 1) + " of " + std::to_string(kills)
                     : std::string("the Update not killed"));
    const std::string database = (folders[at] / kFile).string();
    const NotedIdentity left = identity_in(database);
    old_kept += left == kBefore;
    const SiteCopy site("kill_" + std::string(mode.name) + "_" + std::to_string(at + 1));
    forward_until_all_sent(database, site.name());
    EXPECT_EQ(identity_in(database), left);
    EXPECT_EQ(rows_at_site(server().admin(site.name())), rows_of_file(database));
  }
  // Kills before the commit keep the old identity, the later ones the new.
  EXPECT_GT(old_kept, 0);
  EXPECT_LT(old_kept, swept.cuts);
  fs::current_path(base);
  std::cout << "Update killed with the file " << mode.name << ": " << swept.cuts << " kill points ("
            << old_kept << " kept the old identity), swept in " << swept.seconds
            << " s, the site checked in "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()
            << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Journals, UpdateKills,
                         ::testing::Values(Mode{"wal", true}, Mode{"rollback", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
