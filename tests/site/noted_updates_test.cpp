// Which outbox notes the site forwarder takes: only those whose identity the record has, the
// newest per record; a note of an earlier version without an identity as before; and one
// whose Update still holds the records file's write lock is kept, never dropped on doubt.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "records/site_progress.h"
#include "records/sqlite_handle.h"
#include "records/store.h"
#include "site/forwarder/noted_updates.h"
#include "support/temp_dir.h"

namespace {

constexpr const char* kDatabase = "Mydatabase1.db";
constexpr std::chrono::milliseconds kLockWait{200};
const NotedIdentity kAnn{"E-1", "Ann", "555-1"};
const NotedIdentity kBea{"E-2", "Bea", "555-2"};

class NotedUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    create_database(kDatabase);
    insert_records(kDatabase, {{kGuest, kNamePlaceholder, kContactPlaceholder, "36.5", "NORMAL",
                                "08:00:00", "16-12-2026"}});
    site_progress_opening(kDatabase);
  }
  static StoredRecord record() { return *record_by_rowid(kDatabase, 1); }
  static void give(const NotedIdentity& identity) {
    ASSERT_TRUE(update_identity(kDatabase, record(), identity.employee_id, identity.name,
                                identity.contact));
  }
  static void note(const NotedIdentity& identity, std::int64_t made_at_ms, std::int64_t rowid = 1) {
    ASSERT_TRUE(note_identity_update(kDatabase, rowid, identity, made_at_ms));
  }
  static SettledNotes settled() {
    return settle_identity_notes(kDatabase, identity_notes(kDatabase), kLockWait);
  }
  TempWorkDir dir_;
};

struct Case {
  const char* what;
  std::vector<std::pair<NotedIdentity, std::int64_t>> notes;  // identity, made at
  std::optional<NotedIdentity> record_has;  // after the notes; none: left as GUEST
  std::optional<std::int64_t> due_made_at;  // none: nothing is sent
};

TEST_F(NotedUpdates, OnlyTheNewestNoteWhoseIdentityTheRecordHasIsTaken) {
  const Case cases[] = {
      {"an Update that took effect", {{kAnn, 100}}, kAnn, 100},
      {"an Update that never took effect", {{kAnn, 100}}, std::nullopt, std::nullopt},
      {"two that took effect", {{kAnn, 100}, {kBea, 200}}, kBea, 200},
      {"the later one never took effect", {{kAnn, 100}, {kBea, 200}}, kAnn, 100},
      {"superseded by the site's newer identity", {{kAnn, 100}}, kBea, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    give({kGuest, kNamePlaceholder, kContactPlaceholder});
    for (const auto& [identity, made_at] : c.notes) note(identity, made_at);
    if (c.record_has) give(*c.record_has);
    const std::vector<IdentityNote> notes = identity_notes(kDatabase);
    const SettledNotes got = settled();
    EXPECT_EQ(got.settled.size(), notes.size());
    EXPECT_EQ(got.kept, 0u);
    ASSERT_EQ(got.due.size(), c.due_made_at ? 1u : 0u);
    if (c.due_made_at) {
      EXPECT_EQ(got.due[0].made_at_ms, *c.due_made_at);
      EXPECT_EQ(got.due[0].stored, record());
    }
    clear_identity_notes(kDatabase, got.settled);
    EXPECT_TRUE(identity_notes(kDatabase).empty());
  }
}

TEST_F(NotedUpdates, ANoteOfAMissingRecordIsDropped) {
  note(kAnn, 100, 7);
  const SettledNotes got = settled();
  EXPECT_TRUE(got.due.empty());
  EXPECT_EQ(got.settled.size(), 1u);
}

TEST_F(NotedUpdates, ANoteOfAnEarlierVersionWithoutIdentityIsTakenAsBefore) {
  {
    // An outbox as an earlier version made it, with one of its notes.
    SqliteConnection progress(site_progress_path(kDatabase), false);
    progress.execute(
        "DROP TABLE outbox;"
        "CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, local_rowid INTEGER, "
        "made_at INTEGER);"
        "INSERT INTO outbox(local_rowid, made_at) VALUES(1, 300)");
  }
  EXPECT_EQ(site_progress_opening(kDatabase), "");
  give(kBea);
  const std::vector<IdentityNote> notes = identity_notes(kDatabase);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].identity);
  const SettledNotes got = settled();
  ASSERT_EQ(got.due.size(), 1u);
  EXPECT_EQ(got.due[0].made_at_ms, 300);
  EXPECT_EQ(got.due[0].stored.record.name, "Bea");
  // The upgraded outbox takes notes with their identity.
  note(kAnn, 400);
  EXPECT_EQ(identity_notes(kDatabase).back().identity, kAnn);
}

TEST_F(NotedUpdates, ANoteWhoseUpdateStillHoldsTheLockIsKeptUntilItCommits) {
  {
    // An Update under way on another connection: its note is committed, its change not yet.
    SqliteConnection update(kDatabase, false);
    update.execute("BEGIN IMMEDIATE");
    update.execute("UPDATE device_data SET EMPLOYEE_ID='E-1', NAME='Ann', CONTACT='555-1'");
    note(kAnn, 100);
    const SettledNotes held = settled();
    EXPECT_TRUE(held.due.empty());
    EXPECT_TRUE(held.settled.empty());
    EXPECT_EQ(held.kept, 1u);
    update.execute("COMMIT");
  }
  const SettledNotes got = settled();
  ASSERT_EQ(got.due.size(), 1u);
  EXPECT_EQ(got.due[0].made_at_ms, 100);
  EXPECT_EQ(got.due[0].stored.record.name, "Ann");
  EXPECT_EQ(got.kept, 0u);
}

TEST_F(NotedUpdates, AnUpdateNotesItsIdentityAndAFailedOneNotesNothing) {
  ASSERT_TRUE(update_identity(kDatabase, record(), "E-1", "Ann", "555-1", SiteNote::InOutbox));
  StoredRecord moved = record();
  moved.record.time = "09:00:00";
  EXPECT_FALSE(update_identity(kDatabase, moved, "E-2", "Bea", "555-2", SiteNote::InOutbox));
  const std::vector<IdentityNote> notes = identity_notes(kDatabase);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].identity, kAnn);
  EXPECT_GT(notes[0].made_at_ms, 0);
  EXPECT_EQ(record().record.name, "Ann");
}

}  // namespace
