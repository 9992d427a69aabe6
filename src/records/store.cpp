#include "records/store.h"

#include <filesystem>
#include <optional>

#include "records/sqlite_handle.h"

namespace {

// Reads rowid then the seven columns.
StoredRecord stored_record_at(const SqliteStatement& statement) {
  StoredRecord stored;
  stored.rowid = statement.column_int64(0);
  Record& r = stored.record;
  r.employee_id = statement.column_text(1);
  r.name = statement.column_text(2);
  r.contact = statement.column_text(3);
  r.temp = statement.column_text(4);
  r.status = statement.column_text(5);
  r.time = statement.column_text(6);
  r.date = statement.column_text(7);
  return stored;
}

// Rows are read a chunk at a time, each chunk on its own short connection, so that a long
// listing or export never holds the file's read lock for long: the reader's insert, which
// waits at most 5 s for the lock, still gets through. Records are only ever appended, so
// rowid order is insertion order.
constexpr int kChunkRows = 20'000;

void visit_in_chunks(const std::string& path, const char* sql,
                     const std::optional<std::string>& date, const RecordVisitor& visit) {
  std::int64_t after = 0;
  for (;;) {
    SqliteConnection connection(path, false);
    SqliteStatement query(connection, sql);
    int parameter = 1;
    if (date) query.bind_text(parameter++, *date);
    query.bind_int64(parameter++, after);
    query.bind_int64(parameter, kChunkRows);
    int rows = 0;
    while (query.step()) {
      const StoredRecord stored = stored_record_at(query);
      after = stored.rowid;
      ++rows;
      visit(stored);
    }
    if (rows < kChunkRows) return;
  }
}

}  // namespace

void database_creation(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return;
  SqliteConnection connection(path, true);
  connection.execute("BEGIN");
  connection.execute(
      "CREATE TABLE device_data(EMPLOYEE_ID text, NAME text, CONTACT text, TEMP text, "
      "STATUS text,TIME text,DATE text)");
  connection.execute("COMMIT");
}

std::int64_t insertion(const std::string& path, const Record& record) {
  SqliteConnection connection(path, false);
  connection.execute("BEGIN");
  SqliteStatement insert(connection,
                         "INSERT INTO device_data( EMPLOYEE_ID, NAME, CONTACT, TEMP, "
                         "STATUS,TIME,DATE) VALUES( ?, ?, ?, ?, ?, ?, ?)");
  const std::string_view values[] = {record.employee_id, record.name,   record.contact,
                                     record.temp,        record.status, record.time,
                                     record.date};
  for (int i = 0; i < 7; ++i) insert.bind_text(i + 1, values[i]);
  insert.step();
  const std::int64_t rowid = sqlite3_last_insert_rowid(connection.get());
  connection.execute("COMMIT");
  return rowid;
}

void records_by_date(const std::string& path, const std::string& date,
                     const RecordVisitor& visit) {
  visit_in_chunks(
      path, "SELECT rowid, * FROM device_data where DATE=? AND rowid>? ORDER BY rowid LIMIT ?",
      date, visit);
}

void all_records(const std::string& path, const RecordVisitor& visit) {
  visit_in_chunks(path, "SELECT rowid, * FROM device_data where rowid>? ORDER BY rowid LIMIT ?",
                  std::nullopt, visit);
}

bool identity_update(const std::string& path, std::int64_t rowid, const std::string& employee_id,
                     const std::string& name, const std::string& contact) {
  SqliteConnection connection(path, false);
  connection.execute("BEGIN");
  SqliteStatement update(connection,
                         "UPDATE device_data SET EMPLOYEE_ID=?, NAME =?, CONTACT=? where rowid=?");
  update.bind_text(1, employee_id);
  update.bind_text(2, name);
  update.bind_text(3, contact);
  update.bind_int64(4, rowid);
  update.step();
  const bool changed = sqlite3_changes(connection.get()) == 1;
  connection.execute("COMMIT");
  return changed;
}

std::optional<StoredRecord> record_by_rowid(const std::string& path, std::int64_t rowid) {
  SqliteConnection connection(path, false);
  SqliteStatement query(connection, "SELECT rowid, * FROM device_data where rowid=?");
  query.bind_int64(1, rowid);
  if (!query.step()) return std::nullopt;
  return stored_record_at(query);
}
