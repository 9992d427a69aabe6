#include "records/spool_store.h"

#include <filesystem>
#include <optional>

#include "common/disk_sync.h"
#include "records/record_columns.h"
#include "records/sqlite_handle.h"
#include "records/store.h"

namespace {

// AUTOINCREMENT: an id is never given twice, so the table's sequence tells whether an
// append whose COMMIT reported an error was committed all the same.
constexpr const char* kSpoolSchema =
    "CREATE TABLE IF NOT EXISTS readings(id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "EMPLOYEE_ID text, NAME text, CONTACT text, TEMP text, STATUS text, TIME text, DATE text);"
    "CREATE TABLE IF NOT EXISTS taken_texts(text BLOB)";

// The readings' columns after their id.
std::string with_id(const char* before, const char* after) {
  return std::string(before) + "id, " + record_columns() + after;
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
  const std::string sql =
      "INSERT INTO readings(" + record_columns() + ") VALUES(" + record_placeholders() + ")";
  SqliteStatement insert(connection, sql.c_str());
  std::vector<std::int64_t> ids;
  for (const Record& record : records) {
    bind_record(insert, record);
    insert.step();
    insert.reset();
    ids.push_back(sqlite3_last_insert_rowid(connection.get()));
  }
  return ids;
}

// The engine commits attached files atomically only when each has a rollback journal. WAL
// mode is kept in the file, so another program may have set it: outside a transaction it is
// switched back, which the engine does only when no other connection has the file open;
// inside one, it is only checked, since nobody can switch a file the move has locked.
void use_rollback_journal(SqliteConnection& connection, const char* schema,
                          const std::string& path) {
  const std::string pragma = std::string("PRAGMA ") + schema + ".journal_mode";
  {
    SqliteStatement mode(connection, pragma.c_str());
    if (!mode.step() || mode.column_text(0) != "wal") return;
  }
  std::string now;
  if (sqlite3_get_autocommit(connection.get())) try {
      SqliteStatement change(connection, (pragma + "=DELETE").c_str());
      if (change.step()) now = change.column_text(0);
    } catch (const StoreError& error) {
      if (!is_busy(error)) throw;
    }
  if (now != "delete")
    throw StoreError(path +
                         " is in WAL mode and another program has it open, so readings "
                         "cannot be moved into it safely; they wait in the spool until "
                         "that program closes the file.",
                     SQLITE_BUSY);
}

// While a commit waits for readers to finish, it keeps new ones out: it does not wait, and
// the writer tries again after a pause.
void commit_at_once(SqliteConnection& connection) {
  connection.set_busy_wait(std::chrono::milliseconds(0));
  connection.execute("COMMIT");
}

}  // namespace

bool is_damage(const StoreError& error) {
  return error.code() == SQLITE_CORRUPT || error.code() == SQLITE_NOTADB;
}

bool is_busy(const StoreError& error) {
  return error.code() == SQLITE_BUSY || error.code() == SQLITE_LOCKED;
}

std::size_t spool_open(const std::string& spool_path, std::int64_t ids_issued) {
  std::error_code unknown;
  const bool existed = std::filesystem::exists(spool_path, unknown);
  SqliteConnection connection(spool_path, true, kPoliteWait);
  {
    SqliteStatement check(connection, "PRAGMA quick_check");
    if (!check.step() || check.column_text(0) != "ok")
      throw StoreError("the file is damaged (" + check.column_text(0) + ")", SQLITE_CORRUPT);
  }
  connection.execute("BEGIN IMMEDIATE");
  connection.execute(kSpoolSchema);
  if (ids_issued > 0) {
    SqliteStatement raise(connection,
                          "UPDATE sqlite_sequence SET seq=max(seq, ?1) WHERE name='readings'");
    raise.bind_int64(1, ids_issued);
    raise.step();
    SqliteStatement seed(connection,
                         "INSERT INTO sqlite_sequence(name, seq) SELECT 'readings', ?1 "
                         "WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name='readings')");
    seed.bind_int64(1, ids_issued);
    seed.step();
  }
  connection.execute("COMMIT");
  // The engine syncs the folder for its journals, not for a file it creates: a new spool's
  // name is on the disk only once its folder is.
  if (!existed) sync_folder_of(spool_path);
  try {
    // Fails on a file of that name whose tables are not the spool's.
    SqliteStatement columns(connection, with_id("SELECT ", " FROM readings LIMIT 0").c_str());
  } catch (const StoreError& error) {
    throw StoreError(std::string("it is not the station's spool (") + error.what() + ")",
                     SQLITE_NOTADB);
  }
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

std::vector<std::int64_t> database_append(const std::string& database_path,
                                          const std::vector<Record>& records) {
  std::vector<std::int64_t> rowids;
  try {
    SqliteConnection connection(database_path, false, kPoliteWait);
    connection.execute("BEGIN IMMEDIATE");
    SqliteStatement insert(connection, insert_record_sql().c_str());
    for (const Record& record : records) {
      bind_record(insert, record);
      insert.step();
      insert.reset();
      rowids.push_back(sqlite3_last_insert_rowid(connection.get()));
    }
    commit_at_once(connection);
    return rowids;
  } catch (const StoreError&) {
    // Closed by now, so a transaction that did not commit is rolled back; the last row is
    // there, as it was inserted, exactly when the commit took place.
    if (rowids.empty()) throw;
    try {
      if (const std::optional<StoredRecord> last = record_by_rowid(database_path, rowids.back());
          last && last->record == records.back())
        return rowids;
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
    SqliteConnection connection(database_path, false, kPoliteWait);
    {
      SqliteStatement attach(connection, "ATTACH DATABASE ? AS spool");
      attach.bind_text(1, spool_path);
      attach.step();
    }
    // The removal of the super-journal, which the engine always syncs, is a move's commit
    // point: a file's own journal that a power cut brings back names a super-journal that is
    // gone and is not played back, so its removal need not be synced (FULL, not EXTRA).
    connection.execute("PRAGMA main.synchronous=FULL; PRAGMA spool.synchronous=FULL");
    use_rollback_journal(connection, "main", database_path);
    use_rollback_journal(connection, "spool", spool_path);
    // Both write locks, the database's first; waiting for them holds nothing, so readers of
    // either file go on meanwhile, and a short wait hands the retry to the writer.
    connection.execute("BEGIN IMMEDIATE");
    use_rollback_journal(connection, "main", database_path);
    use_rollback_journal(connection, "spool", spool_path);
    SqliteStatement oldest(connection,
                           with_id("SELECT ", " FROM spool.readings ORDER BY id LIMIT ?").c_str());
    oldest.bind_int64(1, limit);
    SqliteStatement insert(connection, insert_record_sql().c_str());
    while (oldest.step()) {
      Record record = record_at(oldest, 1);
      bind_record(insert, record);
      insert.step();
      insert.reset();
      moved.push_back(
          {oldest.column_int64(0), sqlite3_last_insert_rowid(connection.get()), record});
    }
    if (moved.empty()) return moved;
    SqliteStatement remove(connection, "DELETE FROM spool.readings WHERE id<=?");
    remove.bind_int64(1, moved.back().spool_id);
    remove.step();
    commit_at_once(connection);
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
