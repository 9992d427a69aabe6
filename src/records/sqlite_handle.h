#pragma once
#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>

// How long a statement waits for a lock another connection holds, unless told otherwise.
inline constexpr std::chrono::milliseconds kBusyWait{5000};

// RAII for one connection and its statements; every failure throws StoreError.
class SqliteConnection {
 public:
  // Opens (creating when missing only if create is set) with the given busy wait.
  SqliteConnection(const std::string& path, bool create,
                   std::chrono::milliseconds busy_wait = kBusyWait);
  ~SqliteConnection();
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  sqlite3* get() const { return db_; }
  void execute(const char* sql);
  // From now on a locked file fails a statement after this wait.
  void set_busy_wait(std::chrono::milliseconds busy_wait);
  [[noreturn]] void fail() const;

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteConnection& connection, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  void bind_text(int index, std::string_view text);
  void bind_int64(int index, long long value);
  // True while a row is ready; false when done.
  bool step();
  // Ready to be bound and stepped again.
  void reset();
  std::string column_text(int column) const;
  // The same, valid until the next step, reset or column call.
  std::string_view column_view(int column) const;
  long long column_int64(int column) const;
  bool is_null(int column) const;

 private:
  SqliteConnection& connection_;
  sqlite3_stmt* statement_ = nullptr;
};
