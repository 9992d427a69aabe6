#include "records/sqlite_handle.h"

#include "records/store_error.h"

SqliteConnection::SqliteConnection(const std::string& path, bool create,
                                   std::chrono::milliseconds busy_wait) {
  // A connection lives on the thread that opened it, so the engine need not lock it per call.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  const bool opened = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) == SQLITE_OK;
  // Before the pragma, which reads the schema and so may meet a lock.
  if (opened) set_busy_wait(busy_wait);
  // With the default journal a commit deletes the journal without syncing the folder, so a
  // power cut right after it can bring the journal back and undo a reading already listed
  // as saved. EXTRA syncs the folder too; it is this connection's setting alone.
  if (!opened ||
      sqlite3_exec(db_, "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr) != SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    const int code = db_ ? sqlite3_errcode(db_) : SQLITE_NOMEM;
    sqlite3_close(db_);
    db_ = nullptr;
    throw StoreError(message, code);
  }
}

SqliteConnection::~SqliteConnection() { sqlite3_close(db_); }

void SqliteConnection::execute(const char* sql) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail();
}

void SqliteConnection::set_busy_wait(std::chrono::milliseconds busy_wait) {
  sqlite3_busy_timeout(db_, static_cast<int>(busy_wait.count()));
}

void SqliteConnection::fail() const {
  throw StoreError(sqlite3_errmsg(db_), sqlite3_errcode(db_) & 0xff);
}

SqliteStatement::SqliteStatement(SqliteConnection& connection, const char* sql)
    : connection_(connection) {
  if (sqlite3_prepare_v2(connection.get(), sql, -1, &statement_, nullptr) != SQLITE_OK)
    connection.fail();
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bind_text(int index, std::string_view text) {
  if (sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK)
    connection_.fail();
}

void SqliteStatement::bind_int64(int index, long long value) {
  if (sqlite3_bind_int64(statement_, index, value) != SQLITE_OK) connection_.fail();
}

bool SqliteStatement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  connection_.fail();
}

void SqliteStatement::reset() {
  sqlite3_reset(statement_);
  sqlite3_clear_bindings(statement_);
}

std::string SqliteStatement::column_text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? std::string(text, sqlite3_column_bytes(statement_, column)) : std::string();
}

std::string_view SqliteStatement::column_view(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return text ? std::string_view(text, sqlite3_column_bytes(statement_, column))
              : std::string_view();
}

long long SqliteStatement::column_int64(int column) const {
  return sqlite3_column_int64(statement_, column);
}

bool SqliteStatement::is_null(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}
