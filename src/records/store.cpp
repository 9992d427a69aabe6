#include "records/store.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "common/disk_sync.h"
#include "common/record_notifier.h"
#include "records/record_columns.h"
#include "records/site_progress.h"
#include "records/sqlite_handle.h"

namespace {

// "SELECT rowid, <the seven columns> <rest>": by name, so a file whose table has more
// columns or another order is read right.
std::string select_stored(const char* rest) {
  return "SELECT rowid, " + record_columns() + " " + rest;
}

// Reads rowid then the seven columns.
StoredRecord stored_record_at(const SqliteStatement& statement) {
  return {statement.column_int64(0), record_at(statement, 1)};
}

// Rows are read a chunk at a time, each chunk on its own short connection that is closed
// before the chunk is visited, so that a long listing or export never holds the file's read
// lock while its consumer works: the reader's insert, which waits at most 5 s for the lock,
// still gets through. Records are only ever appended, so rowid order is insertion order;
// the cursor starts at the smallest rowid, since a hand-edited file may hold rows at or
// below zero.
constexpr int kChunkRows = 20'000;

void visit_in_chunks(const std::string& path, const std::string& sql,
                     const std::optional<std::string>& date, const RecordVisitor& visit) {
  std::int64_t from = std::numeric_limits<std::int64_t>::min();
  std::vector<StoredRecord> chunk;
  for (;;) {
    chunk.clear();
    {
      SqliteConnection connection(path, false);
      SqliteStatement query(connection, sql.c_str());
      int parameter = 1;
      if (date) query.bind_text(parameter++, *date);
      query.bind_int64(parameter++, from);
      query.bind_int64(parameter, kChunkRows);
      while (query.step()) chunk.push_back(stored_record_at(query));
    }
    for (const StoredRecord& stored : chunk) visit(stored);
    if (chunk.size() < kChunkRows) return;
    if (chunk.back().rowid == std::numeric_limits<std::int64_t>::max()) return;
    from = chunk.back().rowid + 1;
  }
}

void insert_one(SqliteStatement& insert, const Record& record) {
  bind_record(insert, record);
  insert.step();
  insert.reset();
}

// Leaves no empty file behind when this start created it but could not give it its
// table (a full disk): such a file would stop every later start with "no such table".
class CreatedFileGuard {
 public:
  explicit CreatedFileGuard(std::string path) : path_(std::move(path)) {}
  ~CreatedFileGuard() {
    if (done_) return;
    std::error_code ignored;
    if (std::filesystem::file_size(path_, ignored) == 0) std::filesystem::remove(path_, ignored);
  }
  CreatedFileGuard(const CreatedFileGuard&) = delete;
  CreatedFileGuard& operator=(const CreatedFileGuard&) = delete;
  void keep() { done_ = true; }

 private:
  std::string path_;
  bool done_ = false;
};

}  // namespace

const std::string& insert_record_sql() {
  static const std::string sql =
      "INSERT INTO device_data(" + record_columns() + ") VALUES(" + record_placeholders() + ")";
  return sql;
}

bool StoreError::busy() const { return (code_ & 0xff) == SQLITE_BUSY; }

void create_database(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  const bool existed = fs::exists(fs::symlink_status(path, ignored));
  // A file left empty, or with a journal that may empty it, by a start cut short before
  // its table was committed: it holds no table at all, and is given it.
  if (existed && fs::file_size(path, ignored) != 0 && !fs::exists(path + "-journal", ignored))
    return;
  std::optional<CreatedFileGuard> created;  // before the connection, so it acts after its close
  if (!existed) created.emplace(path);
  SqliteConnection connection(path, !existed);
  connection.execute("BEGIN IMMEDIATE");
  bool no_table = false;
  {
    SqliteStatement tables(connection, "SELECT count(*) FROM sqlite_master");
    no_table = tables.step() && tables.column_int64(0) == 0;
  }
  if (no_table)
    connection.execute(
        "CREATE TABLE device_data(EMPLOYEE_ID text, NAME text, CONTACT text, TEMP text, "
        "STATUS text,TIME text,DATE text)");
  connection.execute("COMMIT");
  // The engine syncs the folder for its journals, not for a file it creates.
  if (!existed) sync_folder_of(path);
  if (created) created->keep();
}

std::int64_t insert_record(const std::string& path, const Record& record) {
  SqliteConnection connection(path, false);
  connection.execute("BEGIN");
  SqliteStatement insert(connection, insert_record_sql().c_str());
  insert_one(insert, record);
  const std::int64_t rowid = sqlite3_last_insert_rowid(connection.get());
  connection.execute("COMMIT");
  notify_records_changed();
  return rowid;
}

void insert_records(const std::string& path, const std::vector<Record>& records) {
  SqliteConnection connection(path, false);
  connection.execute("BEGIN");
  SqliteStatement insert(connection, insert_record_sql().c_str());
  for (const Record& record : records) insert_one(insert, record);
  connection.execute("COMMIT");
  notify_records_changed();
}

void records_by_date(const std::string& path, const std::string& date, const RecordVisitor& visit) {
  visit_in_chunks(
      path, select_stored("FROM device_data where DATE=? AND rowid>=? ORDER BY rowid LIMIT ?"),
      date, visit);
}

void all_records(const std::string& path, const RecordVisitor& visit) {
  visit_in_chunks(path, select_stored("FROM device_data where rowid>=? ORDER BY rowid LIMIT ?"),
                  std::nullopt, visit);
}

void all_record_views(const std::string& path, std::int64_t from, std::int64_t to,
                      const RecordViewVisitor& visit) {
  for (;;) {
    SqliteConnection connection(path, false);
    SqliteStatement query(
        connection,
        select_stored("FROM device_data where rowid>=? AND rowid<=? ORDER BY rowid LIMIT ?")
            .c_str());
    query.bind_int64(1, from);
    query.bind_int64(2, to);
    query.bind_int64(3, kChunkRows);
    int rows = 0;
    std::int64_t last = from;
    while (query.step()) {
      ++rows;
      last = query.column_int64(0);
      visit(last, record_view_at(query, 1));
    }
    if (rows < kChunkRows || last >= to) return;
    from = last + 1;
  }
}

std::optional<std::pair<std::int64_t, std::int64_t>> rowid_bounds(const std::string& path) {
  SqliteConnection connection(path, false);
  SqliteStatement query(connection, "SELECT min(rowid), max(rowid) FROM device_data");
  if (!query.step() || query.is_null(0)) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>(query.column_int64(0), query.column_int64(1));
}

bool update_identity(const std::string& path, const StoredRecord& target,
                     const std::string& employee_id, const std::string& name,
                     const std::string& contact, SiteNote site_note) {
  SqliteConnection connection(path, false);
  // Lock order: the records file's write lock, then the progress file's. The forwarder
  // never waits for the first while it holds the second.
  connection.execute("BEGIN IMMEDIATE");
  {
    // The rowid alone is no safe key: a VACUUM renumbers rows, and a file put in place of
    // this one holds other people's records under the same numbers.
    SqliteStatement update(connection,
                           "UPDATE device_data SET EMPLOYEE_ID=?, NAME =?, CONTACT=? "
                           "where rowid=? AND DATE=? AND TIME=?");
    update.bind_text(1, employee_id);
    update.bind_text(2, name);
    update.bind_text(3, contact);
    update.bind_int64(4, target.rowid);
    update.bind_text(5, target.record.date);
    update.bind_text(6, target.record.time);
    update.step();
  }
  if (sqlite3_changes(connection.get()) != 1) {
    connection.execute("ROLLBACK");
    return false;
  }
  // The note goes first and alone: one whose update never commits is harmless, as the
  // forwarder takes a note only once the record has its identity. The two files are never
  // one transaction, which a file in WAL mode would not keep atomic.
  if (site_note == SiteNote::InOutbox)
    note_identity_update(path, target.rowid, {employee_id, name, contact},
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
  connection.execute("COMMIT");
  notify_records_changed();
  return true;
}

std::optional<std::map<std::int64_t, StoredRecord>> records_under_write_lock(
    const std::string& path, const std::vector<std::int64_t>& rowids,
    std::chrono::milliseconds lock_wait) {
  SqliteConnection connection(path, false, lock_wait);
  try {
    connection.execute("BEGIN IMMEDIATE");
  } catch (const StoreError& error) {
    if (error.busy()) return std::nullopt;
    throw;
  }
  std::map<std::int64_t, StoredRecord> records;
  {
    SqliteStatement query(connection, select_stored("FROM device_data where rowid=?").c_str());
    for (const std::int64_t rowid : rowids) {
      query.bind_int64(1, rowid);
      if (query.step()) records[rowid] = stored_record_at(query);
      query.reset();
    }
  }
  connection.execute("ROLLBACK");
  return records;
}

std::optional<StoredRecord> record_by_rowid(const std::string& path, std::int64_t rowid) {
  SqliteConnection connection(path, false);
  SqliteStatement query(connection, select_stored("FROM device_data where rowid=?").c_str());
  query.bind_int64(1, rowid);
  if (!query.step()) return std::nullopt;
  return stored_record_at(query);
}

std::vector<StoredRecord> records_after(const std::string& path, std::optional<std::int64_t> after,
                                        std::size_t limit, std::size_t max_bytes) {
  SqliteConnection connection(path, false);
  SqliteStatement query(connection,
                        select_stored(after ? "FROM device_data where rowid>? ORDER BY rowid"
                                            : "FROM device_data ORDER BY rowid")
                            .c_str());
  if (after) query.bind_int64(1, *after);
  std::vector<StoredRecord> records;
  std::size_t bytes = 0;
  while (records.size() < limit && bytes < max_bytes && query.step()) {
    records.push_back(stored_record_at(query));
    bytes += record_text_bytes(records.back().record);
  }
  return records;
}

std::size_t count_after(const std::string& path, std::optional<std::int64_t> after) {
  SqliteConnection connection(path, false);
  SqliteStatement query(connection, after ? "SELECT count(*) FROM device_data where rowid>?"
                                          : "SELECT count(*) FROM device_data");
  if (after) query.bind_int64(1, *after);
  query.step();
  return static_cast<std::size_t>(query.column_int64(0));
}

std::vector<StoredRecord> records_between(const std::string& path, std::int64_t from,
                                          std::int64_t to) {
  SqliteConnection connection(path, false);
  SqliteStatement query(
      connection,
      select_stored("FROM device_data where rowid>=? AND rowid<? ORDER BY rowid").c_str());
  query.bind_int64(1, from);
  query.bind_int64(2, to);
  std::vector<StoredRecord> records;
  while (query.step()) records.push_back(stored_record_at(query));
  return records;
}

bool replace_identity(const std::string& path, const StoredRecord& target,
                      const std::string& employee_id, const std::string& name,
                      const std::string& contact) {
  SqliteConnection connection(path, false);
  SqliteStatement update(connection,
                         "UPDATE device_data SET EMPLOYEE_ID=?, NAME =?, CONTACT=? "
                         "where rowid=? AND DATE=? AND TIME=? AND EMPLOYEE_ID IS ? AND NAME IS ? "
                         "AND CONTACT IS ?");
  const Record& now = target.record;
  int parameter = 1;
  for (const std::string* text : {&employee_id, &name, &contact})
    update.bind_text(parameter++, *text);
  update.bind_int64(parameter++, target.rowid);
  for (const std::string* text : {&now.date, &now.time, &now.employee_id, &now.name, &now.contact})
    update.bind_text(parameter++, *text);
  update.step();
  const bool changed = sqlite3_changes(connection.get()) == 1;
  if (changed) notify_records_changed();
  return changed;
}
