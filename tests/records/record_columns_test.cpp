#include "records/record_columns.h"

#include <gtest/gtest.h>

#include <string>

#include "records/spool_store.h"
#include "records/store.h"
#include "support/temp_dir.h"

namespace {

// The table's columns after skip of them, in the file's order.
std::string columns_of(const std::string& path, const char* table, int skip) {
  SqliteConnection connection(path, false);
  SqliteStatement info(connection, (std::string("PRAGMA table_info(") + table + ")").c_str());
  std::string columns;
  for (int i = 0; info.step(); ++i) {
    if (i < skip) continue;
    columns += (columns.empty() ? "" : ", ") + info.column_text(1);
  }
  return columns;
}

// The files' tables are made by texts kept as they were; they name the fields in the list's
// order.
TEST(RecordColumns, AreTheColumnsOfTheRecordsFileAndOfTheSpool) {
  TempWorkDir dir;
  EXPECT_EQ(record_columns(), "EMPLOYEE_ID, NAME, CONTACT, TEMP, STATUS, TIME, DATE");
  EXPECT_EQ(record_placeholders(), "?, ?, ?, ?, ?, ?, ?");
  create_database("records.db");
  spool_open("records.db.spool");
  EXPECT_EQ(columns_of("records.db", "device_data", 0), record_columns());
  EXPECT_EQ(columns_of("records.db.spool", "readings", 1), record_columns());
}

// Each field reaches its own column and comes back to its own field, on both ways in.
TEST(RecordColumns, BindAndReadEachFieldInItsPlace) {
  TempWorkDir dir;
  const Record record{"id", "name", "contact", "36.6", "NORMAL", "10:00:00", "01-02-2026"};
  create_database("records.db");
  const std::int64_t rowid = insert_record("records.db", record);
  EXPECT_EQ(record_by_rowid("records.db", rowid), (StoredRecord{rowid, record}));
  spool_open("records.db.spool");
  spool_append("records.db.spool", {record});
  const std::vector<MovedReading> moved = spool_move("records.db", "records.db.spool", 10);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].record, record);
  SqliteConnection connection("records.db", false);
  SqliteStatement query(connection, "SELECT TEMP, DATE FROM device_data WHERE rowid=?");
  query.bind_int64(1, moved[0].rowid);
  ASSERT_TRUE(query.step());
  EXPECT_EQ(query.column_text(0), "36.6");
  EXPECT_EQ(query.column_text(1), "01-02-2026");
}

}  // namespace
