#include "records/spool_store.h"

#include "records/sqlite_handle.h"
#include "records/store.h"

namespace {

#define SPOOL_COLUMNS "EMPLOYEE_ID, NAME, CONTACT, TEMP, STATUS, TIME, DATE"

// AUTOINCREMENT: an id is never given twice, so the table's sequence tells whether an
// append whose COMMIT reported an error was committed all the same.
constexpr const char* kSpoolSchema =
    "CREATE TABLE IF NOT EXISTS readings(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "EMPLOYEE_ID text, NAME text, CONTACT text, TEMP text, STATUS text, TIME text, DATE text);"
    "CREATE TABLE IF NOT EXISTS taken_texts(text BLOB)";

void bind_record(SqliteStatement& statement, const Record& record) {
  const std::string_view values[] = {record.employee_id, record.name,   record.contact,
                                     record.temp,        record.status, record.time,
                                     record.date};
  for (int i = 0; i < 7; ++i) statement.bind_text(i + 1, values[i]);
}

std::int64_t single_number(const std::string& path, const char* sql) {
  SqliteConnection connection(path, false);
  SqliteStatement query(connection, sql);
  return query.step() ? query.column_int64(0) : 0;
}

std::int64_t last_spool_id(const std::string& spool_path) {
  return single_number(spool_path, "SELECT seq FROM sqlite_sequence WHERE name='readings'");
}

// The appends and returns their ids; with the transaction open on connection.
std::vector<std::int64_t> append_in(SqliteConnection& connection,
                                    const std::vector<Record>& records) {
  SqliteStatement insert(connection,
                         "INSERT INTO readings(" SPOOL_COLUMNS ") VALUES(?, ?, ?, ?, ?, ?, ?)");
  std::vector<std::int64_t> ids;
  for (const Record& record : records) {
    bind_record(insert, record);
    insert.step();
    insert.reset();
    ids.push_back(sqlite3_last_insert_rowid(connection.get()));
  }
  return ids;
}

}  // namespace

std::size_t spool_opening(const std::string& spool_path) {
  SqliteConnection connection(spool_path, true);
  {
    SqliteStatement check(connection, "PRAGMA quick_check");
    if (!check.step() || check.column_text(0) != "ok")
      throw StoreError("the file is damaged (" + check.column_text(0) + ")");
  }
  connection.execute("BEGIN IMMEDIATE");
  connection.execute(kSpoolSchema);
  connection.execute("COMMIT");
  // Fails on a file of that name whose tables are not the spool's.
  SqliteStatement columns(connection, "SELECT id, " SPOOL_COLUMNS " FROM readings LIMIT 0");
  SqliteStatement count(connection, "SELECT count(*) FROM readings");
  count.step();
  return static_cast<std::size_t>(count.column_int64(0));
}

std::vector<std::int64_t> spool_append(const std::string& spool_path,
                                       const std::vector<Record>& records) {
  std::vector<std::int64_t> ids;
  try {
    SqliteConnection connection(spool_path, false);
    connection.execute("BEGIN IMMEDIATE");
    ids = append_in(connection, records);
    connection.execute("COMMIT");
    return ids;
  } catch (const StoreError&) {
    // A COMMIT can fail after its commit point (the folder sync after the journal is gone):
    // the sequence then holds the last id, and appending again would spool them twice.
    if (ids.empty()) throw;
    try {
      if (last_spool_id(spool_path) >= ids.back()) return ids;
    } catch (const StoreError&) {
    }
    throw;
  }
}

bool spool_take_text(const std::string& spool_path, const std::vector<Record>& records,
                     const std::string& text) {
  SqliteConnection connection(spool_path, false);
  connection.execute("BEGIN IMMEDIATE");
  SqliteStatement taken(connection, "SELECT 1 FROM taken_texts WHERE text=?");
  taken.bind_text(1, text);
  if (taken.step()) {
    connection.execute("COMMIT");
    return false;
  }
  append_in(connection, records);
  SqliteStatement remember(connection, "INSERT INTO taken_texts(text) VALUES(?)");
  remember.bind_text(1, text);
  remember.step();
  connection.execute("COMMIT");
  return true;
}

void spool_forget_texts(const std::string& spool_path) {
  SqliteConnection connection(spool_path, false);
  connection.execute("DELETE FROM taken_texts");
}

std::vector<MovedReading> spool_move(const std::string& database_path,
                                     const std::string& spool_path, int limit) {
  std::vector<MovedReading> moved;
  try {
    SqliteConnection connection(database_path, false);
    {
      SqliteStatement attach(connection, "ATTACH DATABASE ? AS spool");
      attach.bind_text(1, spool_path);
      attach.step();
    }
    connection.execute("PRAGMA spool.synchronous=EXTRA");
    // Every lock up front, the database's first: the wait for another program's lock holds
    // nothing of the spool, and once the move runs, nothing makes it wait.
    connection.execute("BEGIN EXCLUSIVE");
    SqliteStatement oldest(connection,
                           "SELECT id, " SPOOL_COLUMNS " FROM spool.readings ORDER BY id LIMIT ?");
    oldest.bind_int64(1, limit);
    SqliteStatement insert(connection, kInsertRecord);
    while (oldest.step()) {
      Record record{oldest.column_text(1), oldest.column_text(2), oldest.column_text(3),
                    oldest.column_text(4), oldest.column_text(5), oldest.column_text(6),
                    oldest.column_text(7)};
      bind_record(insert, record);
      insert.step();
      insert.reset();
      moved.push_back({oldest.column_int64(0), sqlite3_last_insert_rowid(connection.get())});
    }
    if (moved.empty()) return moved;
    SqliteStatement remove(connection, "DELETE FROM spool.readings WHERE id<=?");
    remove.bind_int64(1, moved.back().spool_id);
    remove.step();
    connection.execute("COMMIT");
    return moved;
  } catch (const StoreError&) {
    // An error from COMMIT may come after its commit point; the spool settles it: the moved
    // readings left it exactly when the database took them. The connection is closed by
    // now, so a transaction that did not commit has been rolled back.
    if (moved.empty()) throw;
    try {
      SqliteConnection connection(spool_path, false);
      SqliteStatement still(connection, "SELECT 1 FROM readings WHERE id=?");
      still.bind_int64(1, moved.front().spool_id);
      if (!still.step()) return moved;
    } catch (const StoreError&) {
    }
    throw;
  }
}
