#include "records/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <vector>

#include "history/xlsx_export.h"
#include "history/history_test_support.h"
#include "records/execute_elsewhere.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Two error tests spell this name out again when they write the file directly, so a change here
// has to be made there too.
const std::string kFile = "Mydatabase1.db";

// Only TEMP, TIME and DATE vary; the identity and STATUS are the same in each reading, whatever
// the temperature. Tests therefore tell rows apart by TEMP or TIME.
Record reading(const std::string& temp, const std::string& time, const std::string& date) {
  return Record{"GUEST", "NAME", "CONTACT", temp, "NORMAL", time, date};
}

// Copies each visited record, so that tests can index the result after the listing has ended. A
// StoreError from the listing passes straight through to the caller, which the error tests rely
// on.
std::vector<StoredRecord> by_date(const std::string& date) {
  std::vector<StoredRecord> found;
  records_by_date(kFile, date, [&](const StoredRecord& r) { found.push_back(r); });
  return found;
}

std::vector<StoredRecord> everything() {
  std::vector<StoredRecord> found;
  all_records(kFile, [&](const StoredRecord& r) { found.push_back(r); });
  return found;
}

// GoogleTest builds a new fixture for each test, so no database file carries over from one test to
// the next.
class StoreTest : public ::testing::Test {
 protected:
  TempWorkDir dir;
};

TEST_F(StoreTest, CreatesTheTableOnlyInAMissingOrEmptyFile) {
  create_database(kFile);
  ASSERT_TRUE(std::filesystem::exists(kFile));
  // An empty result proves that the table exists: without it the listing would throw "no such
  // table" instead of finding nothing.
  EXPECT_TRUE(by_date("15-12-2026").empty());
  insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));

  create_database(kFile);  // a later start leaves the file alone
  EXPECT_EQ(everything().size(), 1u);

  // An empty file, as a first start cut short leaves it, is given the table.
  std::ofstream("empty.db") << "";
  // SQLite accepts a file of zero bytes as an empty database, so the insert below works only if
  // this call added the table; finding the file present is not reason enough to skip it.
  create_database("empty.db");
  insert_record("empty.db", reading("36.5°C", "10:00:00", "15-12-2026"));
  // A database with tables of its own is not touched.
  records_test::execute_elsewhere("other.db", "CREATE TABLE other(x text)");
  // A new table takes a page of its own, so an unchanged size means none was added. The failing
  // insert confirms it from the other side.
  const auto size = std::filesystem::file_size("other.db");
  create_database("other.db");
  EXPECT_EQ(std::filesystem::file_size("other.db"), size);
  EXPECT_THROW(insert_record("other.db", reading("36.5°C", "10:00:00", "15-12-2026")), StoreError);
}

TEST_F(StoreTest, KeepsInsertionOrderAndTextsByteForByte) {
  create_database(kFile);
  const auto first = insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));
  const auto second = insert_record(kFile, reading("97.7°F", "09:00:00", "14-12-2026"));
  const auto third = insert_record(kFile, reading("100.°F", "08:00:00", "15-12-2026"));
  EXPECT_LT(first, second);
  EXPECT_LT(second, third);

  const auto all = everything();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].record.temp,
            "36.5\xC2\xB0"
            "C");
  EXPECT_EQ(all[0].record.temp.size(), 7u);
  EXPECT_EQ(all[1].record.temp, "97.7°F");
  EXPECT_EQ(all[2].rowid, third);

  const auto today = by_date("15-12-2026");
  ASSERT_EQ(today.size(), 2u);
  EXPECT_EQ(today[0].record.time, "10:00:00");
  EXPECT_EQ(today[1].record.time, "08:00:00");
}

TEST_F(StoreTest, MatchesTheDateAsExactTextOnly) {
  create_database(kFile);
  insert_record(kFile, reading("36.5°C", "10:00:00", "05-01-2026"));
  EXPECT_EQ(by_date("05-01-2026").size(), 1u);
  // The same day written without its zeros does not match, nor does a trailing space: the stored
  // text is compared, not a parsed date.
  EXPECT_TRUE(by_date("5-1-2026").empty());
  EXPECT_TRUE(by_date("05-01-2026 ").empty());
  // Read as part of the SQL, this text would make the condition true for every row. Taken as a
  // plain value it equals no stored date.
  EXPECT_TRUE(by_date("' OR '1'='1").empty());
}

TEST_F(StoreTest, IdentityUpdateChangesExactlyOneRecordInPlace) {
  create_database(kFile);
  const auto a = insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));
  const auto b = insert_record(kFile, reading("36.6°C", "10:00:00", "15-12-2026"));
  insert_record(kFile, reading("36.7°C", "10:00:01", "15-12-2026"));

  EXPECT_TRUE(update_identity(kFile, {b, reading("", "10:00:00", "15-12-2026")}, "E7", "Ann O'Neil",
                              " +1 555 "));
  const auto all = everything();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].rowid, a);
  EXPECT_EQ(all[0].record.employee_id, "GUEST");
  EXPECT_EQ(all[1].record.employee_id, "E7");
  EXPECT_EQ(all[1].record.name, "Ann O'Neil");
  EXPECT_EQ(all[1].record.contact, " +1 555 ");
  EXPECT_EQ(all[2].record.employee_id, "GUEST");

  EXPECT_FALSE(update_identity(kFile, {999, reading("", "10:00:00", "15-12-2026")}, "x", "y", "z"));
}

TEST_F(StoreTest, ReportsTheEnginesErrorForFilesThatAreNoStore) {
  std::ofstream("Mydatabase1.db") << "this is not a database, just some text long enough";
  try {
    // If the listing returned normally, FAIL would end the test here; the catch block runs only
    // for a StoreError, and any other exception fails the test.
    by_date("15-12-2026");
    FAIL() << "no error";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("not a database"), std::string::npos) << error.what();
  }
  EXPECT_THROW(insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026")), StoreError);

  std::filesystem::remove(kFile);
  std::ofstream("Mydatabase1.db") << "";  // empty: a database without the table
  try {
    everything();
    FAIL() << "no error";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("no such table"), std::string::npos) << error.what();
  }
  // A failed listing must not write to the file. Still at zero bytes, it can be given its table by
  // a later create_database.
  EXPECT_EQ(std::filesystem::file_size(kFile), 0u);
}

TEST_F(StoreTest, AWriteFailsAfterWaitingWhileAnotherConnectionHoldsTheLock) {
  create_database(kFile);
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &holder), SQLITE_OK);
  // IMMEDIATE takes the write lock at once. A plain BEGIN takes no lock until its first statement
  // needs one, and the insert below would go through.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto started = std::chrono::steady_clock::now();
  try {
    insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));
    FAIL() << "no error";
  } catch (const StoreError& error) {
    EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  // Proves that the insert kept waiting instead of giving up at the first refusal. There is only a
  // lower limit, so a slow machine does not fail the test.
  EXPECT_GE(waited, std::chrono::milliseconds(4900));

  // The lock has to go before the next insert, which would otherwise wait and fail in the same
  // way.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(everything().empty());  // nothing half-written remains
  insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));
  EXPECT_EQ(everything().size(), 1u);
}

}  // namespace

namespace {

// Many records in one transaction: a fixture, not the station's way of writing.
void bulk_insert(int count) {
  create_database(kFile);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO device_data VALUES('GUEST','NAME','CONTACT',?,'NORMAL',"
                     "'10:00:00',?)",
                     -1, &insert, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string temp = std::to_string(i);
    sqlite3_bind_text(insert, 1, temp.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, i % 3 == 0 ? "15-12-2026" : "14-12-2026", -1, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

TEST_F(StoreTest, LongListingsKeepOrderAndLetTheReadersInsertsThrough) {
  constexpr int kCount = 60'000;
  bulk_insert(kCount);

  int seen = 0;
  bool in_order = true;
  std::atomic<bool> listing{true};
  std::string insert_error;
  std::thread reader_thread;
  // A slow consumer, as an export writing its workbook is: more than 5 s in all. The reader's
  // insert comes once the listing is under way.
  all_records(kFile, [&](const StoredRecord& r) {
    if (seen < kCount && r.record.temp != std::to_string(seen)) in_order = false;
    if (++seen == 1000)
      reader_thread = std::thread([&] {
        try {
          insert_record(kFile, reading("36.5°C", "11:00:00", "16-12-2026"));
        } catch (const StoreError& error) {
          insert_error = error.what();
        }
        EXPECT_TRUE(listing) << "the listing ended before the insert was done";
      });
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  listing = false;
  ASSERT_TRUE(reader_thread.joinable()) << "the listing never got under way";
  reader_thread.join();
  EXPECT_TRUE(insert_error.empty()) << insert_error;
  EXPECT_TRUE(in_order);
  EXPECT_GE(seen, kCount);

  int today = 0;
  records_by_date(kFile, "15-12-2026", [&](const StoredRecord& r) {
    if (r.record.temp != std::to_string(3 * today)) in_order = false;
    ++today;
  });
  EXPECT_EQ(today, kCount / 3);
  EXPECT_TRUE(in_order);
}

}  // namespace

namespace {

using records_test::execute_elsewhere;

std::vector<std::string> temps(const std::vector<StoredRecord>& records) {
  std::vector<std::string> found;
  for (const StoredRecord& r : records) found.push_back(r.record.temp);
  return found;
}

TEST_F(StoreTest, AnIdentityUpdateNeverReachesAnotherRecordUnderTheSameRowid) {
  create_database(kFile);
  std::vector<StoredRecord> listed;
  for (const char* time : {"08:00:00", "08:00:01", "08:00:02", "08:00:03", "08:00:04"}) {
    const Record r = reading(std::string("36.") + time[7] + "°C", time, "15-12-2026");
    listed.push_back({insert_record(kFile, r), r});
  }

  // Another station's valid file put in place of this one: other people under rowids 1 to 5.
  fs::rename(kFile, "ours.db");
  create_database(kFile);
  for (int i = 0; i < 5; ++i)
    insert_record(kFile, Record{"P" + std::to_string(i), "Other", "555", "37.0°C", "NORMAL",
                                "17:30:0" + std::to_string(i), "14-12-2026"});
  EXPECT_FALSE(update_identity(kFile, listed[2], "E1", "Ann", "123"));
  for (const StoredRecord& other : everything()) EXPECT_EQ(other.record.name, "Other");

  // Ours back, with one record removed by hand, then compacted: rowids 1,3,4,5 become 1,2,3,4.
  fs::rename("ours.db", kFile);
  execute_elsewhere(kFile, "DELETE FROM device_data WHERE rowid=2; VACUUM;");
  ASSERT_EQ(everything()[2].rowid, 3);
  ASSERT_EQ(everything()[2].record.time, "08:00:03");
  EXPECT_FALSE(update_identity(kFile, listed[2], "E1", "Ann", "123"));  // gone
  EXPECT_FALSE(update_identity(kFile, listed[3], "E1", "Ann", "123"));  // renumbered
  for (const StoredRecord& r : everything()) EXPECT_EQ(r.record.employee_id, "GUEST");
  // The record that kept its rowid and its time is still reached.
  EXPECT_TRUE(update_identity(kFile, listed[0], "E1", "Ann", "123"));
  EXPECT_EQ(everything()[0].record.employee_id, "E1");
}

TEST_F(StoreTest, ATableWithMoreColumnsInAnotherOrderIsListedAndExportedByName) {
  // As another tool might have made the file: an id first, and the columns reordered.
  execute_elsewhere(kFile,
                    "CREATE TABLE device_data(id INTEGER PRIMARY KEY, DATE text, TIME text, "
                    "STATUS text, TEMP text, CONTACT text, NAME text, EMPLOYEE_ID text, note text);"
                    "INSERT INTO device_data VALUES(7, '15-12-2026', '09:00:00', 'LOW', '35.1°C',"
                    " '+1 555', 'Ann', 'E1', 'by hand');");
  create_database(kFile);  // the file is there: left alone
  const auto added = insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));
  EXPECT_EQ(added, 8);

  const std::vector<Record> expected = {
      Record{"E1", "Ann", "+1 555", "35.1°C", "LOW", "09:00:00", "15-12-2026"},
      reading("36.5°C", "10:00:00", "15-12-2026")};
  for (const auto& listing : {by_date("15-12-2026"), everything()}) {
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(listing[0].rowid, 7);
    for (std::size_t i = 0; i < 2; ++i)
      EXPECT_EQ(history_test::fields(listing[i].record), history_test::fields(expected[i]));
  }
  EXPECT_TRUE(update_identity(kFile, everything()[0], "E2", "Bo", "777"));
  EXPECT_EQ(everything()[0].record.name, "Bo");
  EXPECT_EQ(everything()[0].record.temp, "35.1°C");

  fs::create_directory("data_log");
  write_records_xlsx("data_log/15_12_2026.xlsx",
                     [](const RecordVisitor& visit) { all_records(kFile, visit); });
  const auto sheet = history_test::read_xlsx("data_log/15_12_2026.xlsx").sheets.at(0);
  ASSERT_EQ(sheet.rows.size(), 3u);
  EXPECT_EQ(sheet.rows[1], (std::vector<std::string>{"E2", "Bo", "777", "35.1°C", "LOW", "09:00:00",
                                                     "15-12-2026"}));
  EXPECT_EQ(sheet.rows[2], history_test::fields(expected[1]));
}

TEST_F(StoreTest, RowsAtOrBelowZeroAndEverythingAfterThemAreListed) {
  create_database(kFile);
  const std::string smallest = std::to_string(std::numeric_limits<std::int64_t>::min());
  execute_elsewhere(kFile,
                    "INSERT INTO device_data(rowid, TEMP, TIME, DATE) VALUES(" + smallest +
                        ", 'min', '07:00:00', '15-12-2026');"
                        "INSERT INTO device_data(rowid, TEMP, TIME, DATE) VALUES(-5, 'minus five',"
                        " '08:00:00', '15-12-2026');"
                        "INSERT INTO device_data(rowid, TEMP, TIME, DATE) VALUES(0, 'zero',"
                        " '08:30:00', '14-12-2026');");
  insert_record(kFile, reading("36.5°C", "09:00:00", "15-12-2026"));  // goes in at rowid 1

  EXPECT_EQ(temps(everything()), (std::vector<std::string>{"min", "minus five", "zero", "36.5°C"}));
  EXPECT_EQ(temps(by_date("15-12-2026")),
            (std::vector<std::string>{"min", "minus five", "36.5°C"}));
  EXPECT_EQ(everything()[1].rowid, -5);
}

TEST_F(StoreTest, AVisitorSlowerThanTheWaitDoesNotHoldTheLockAgainstAnInsert) {
  bulk_insert(30'000);  // two chunks
  std::string insert_error = "not tried";
  int seen = 0;
  all_records(kFile, [&](const StoredRecord&) {
    if (seen++ != 10) return;
    // Until the insert is done: longer than it waits for the lock, should the visit hold it.
    std::thread insert_thread([&] {
      try {
        insert_record(kFile, reading("36.5°C", "11:00:00", "16-12-2026"));
        insert_error.clear();
      } catch (const StoreError& error) {
        insert_error = error.what();
      }
    });
    insert_thread.join();
  });
  EXPECT_EQ(insert_error, "");
  EXPECT_GE(seen, 30'000);
  EXPECT_EQ(everything().size(), 30'001u);
}

TEST_F(StoreTest, ACreationThatFailsOnAFullDiskLeavesNoFileBehind) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  SmallDisk disk(dir.path() / "disk", "64k");
  if (!disk.error().empty()) GTEST_SKIP() << disk.error();
  WorkingFolder station(dir.path() / "disk");
  {
    // The inner scope closes the stream, which flushes its buffer, before the free space is
    // checked.
    std::ofstream filler("filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Stops when a write fails or no space is left, whichever comes first.
    while (filler.write(block.data(), block.size()) && disk.free_bytes() > 0) {
    }
  }
  ASSERT_EQ(disk.free_bytes(), 0);

  EXPECT_THROW(create_database(kFile), StoreError);
  // A leftover database or rollback journal could mislead the next start, so both must be gone
  // after the failure.
  EXPECT_FALSE(fs::exists(kFile));
  EXPECT_FALSE(fs::exists(kFile + "-journal"));

  // Room again: the next start creates the file as a first start does.
  fs::remove("filler");
  create_database(kFile);
  EXPECT_TRUE(by_date("15-12-2026").empty());
  insert_record(kFile, reading("36.5°C", "10:00:00", "15-12-2026"));
  EXPECT_EQ(everything().size(), 1u);
}

}  // namespace

TEST(StoreReadForSite, RecordsAfterARowidOrInARangeCountedAndCutByNumberAndBytes) {
  TempWorkDir dir;
  create_database(kFile);
  for (const char* temp : {"36.1°C", "36.2°C", "36.3°C", "36.4°C"})
    insert_record(kFile, reading(temp, "09:00:00", "15-12-2026"));
  struct Case {
    std::optional<std::int64_t> after;
    std::size_t limit, max_bytes;
    std::size_t count;
    std::vector<std::string> first;  // their TEMPs
  };
  const std::vector<Case> cases = {
      {std::nullopt, 10, 1 << 20, 4, {"36.1°C", "36.2°C", "36.3°C", "36.4°C"}},
      {std::nullopt, 2, 1 << 20, 4, {"36.1°C", "36.2°C"}},
      {2, 10, 1 << 20, 2, {"36.3°C", "36.4°C"}},
      {2, 10, 1, 2, {"36.3°C"}},  // no more once the texts reach the bytes
      {4, 10, 1 << 20, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after ? std::to_string(*c.after) : "from the first");
    EXPECT_EQ(temps(records_after(kFile, c.after, c.limit, c.max_bytes)), c.first);
    EXPECT_EQ(count_after(kFile, c.after), c.count);
  }
  EXPECT_EQ(temps(records_between(kFile, 2, 4)), (std::vector<std::string>{"36.2°C", "36.3°C"}));
  EXPECT_TRUE(records_between(kFile, 5, 4096).empty());
}

TEST(StoreReadForSite, AnIdentityIsReplacedOnlyWhileTheRecordStillHasTheOneSeen) {
  TempWorkDir dir;
  create_database(kFile);
  insert_record(kFile, reading("36.1°C", "09:00:00", "15-12-2026"));
  const StoredRecord seen = *record_by_rowid(kFile, 1);
  ASSERT_TRUE(update_identity(kFile, seen, "E-1", "Ann", "555"));  // an Update meanwhile
  EXPECT_FALSE(replace_identity(kFile, seen, "E-9", "Carol", "999"));
  EXPECT_EQ(record_by_rowid(kFile, 1)->record.name, "Ann");
  EXPECT_TRUE(replace_identity(kFile, *record_by_rowid(kFile, 1), "E-9", "Carol", "999"));
  EXPECT_EQ(record_by_rowid(kFile, 1)->record.name, "Carol");
}
