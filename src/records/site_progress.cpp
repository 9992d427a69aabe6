#include "records/site_progress.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "common/disk_sync.h"
#include "records/file_aside.h"
#include "records/sqlite_handle.h"
#include "records/store_error.h"

namespace {

// Added after the first version; an older file gets them.
constexpr const char* kSentTo =
    "CREATE TABLE IF NOT EXISTS sent_to(one INTEGER PRIMARY KEY CHECK (one = 1), server TEXT, "
    "records INTEGER);"
    "INSERT OR IGNORE INTO sent_to VALUES(1, NULL, NULL);";
constexpr std::pair<const char*, const char*> kLaterOutboxColumns[] = {
    {"made_at", "INTEGER"}, {"employee_id", "TEXT"}, {"name", "TEXT"}, {"contact", "TEXT"}};
#define OUTBOX_COLUMNS "id, local_rowid, made_at, employee_id, name, contact"
constexpr const char* kIdentityMade =
    "CREATE TABLE IF NOT EXISTS identity_made(date TEXT, time TEXT, temp TEXT, status TEXT, "
    "occurrence INTEGER, made_at INTEGER, identity_hash INTEGER, "
    "PRIMARY KEY(date, time, temp, status, occurrence))";

bool has_column(SqliteConnection& connection, const char* table, const char* column) {
  SqliteStatement columns(connection, (std::string("PRAGMA table_info(") + table + ")").c_str());
  while (columns.step())
    if (columns.column_text(1) == column) return true;
  return false;
}

void creation(const std::string& path) {
  std::error_code ignored;
  if (std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return;
  const std::string aside = path + ".new";
  std::filesystem::remove(aside, ignored);
  {
    SqliteConnection connection(aside, true);
    connection.execute(
        "BEGIN;"
        "CREATE TABLE sent(one INTEGER PRIMARY KEY CHECK (one = 1), local_rowid INTEGER, "
        "date TEXT, time TEXT);"
        "INSERT INTO sent VALUES(1, NULL, '', '');"
        "CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, local_rowid INTEGER, "
        "made_at INTEGER, employee_id TEXT, name TEXT, contact TEXT);"
        "COMMIT");
  }
  std::filesystem::rename(aside, path);
  // The new name is on the disk only once the folder is.
  sync_folder_of(path);
}

// Fails unless the file reads whole and has every table.
void checked_opening(const std::string& path) {
  creation(path);
  SqliteConnection connection(path, false);
  {
    SqliteStatement check(connection, "PRAGMA quick_check");
    if (!check.step() || check.column_text(0) != "ok")
      throw StoreError("the file is damaged (" + check.column_text(0) + ")");
  }
  connection.execute("BEGIN IMMEDIATE");
  connection.execute(kSentTo);
  connection.execute(kIdentityMade);
  for (const auto& [column, type] : kLaterOutboxColumns)
    if (!has_column(connection, "outbox", column))
      connection.execute(
          (std::string("ALTER TABLE outbox ADD COLUMN ") + column + " " + type).c_str());
  connection.execute("COMMIT");
  SqliteStatement sent(connection, "SELECT local_rowid, date, time FROM sent LIMIT 0");
  SqliteStatement outbox(connection, "SELECT " OUTBOX_COLUMNS " FROM outbox LIMIT 0");
}

// Runs work on the file's path; its failures become SiteProgressError.
template <class Work>
auto guarded(const std::string& database, Work work) {
  try {
    return work(site_progress_path(database));
  } catch (const SiteProgressError&) {
    // SiteProgressError is itself a StoreError, so it is caught first and passes on unchanged.
    throw;
  } catch (const StoreError& error) {
    throw SiteProgressError(error.what());
  }
}

}  // namespace

std::string site_progress_opening(const std::string& database) {
  const std::string path = site_progress_path(database);
  try {
    guarded(database, checked_opening);
    return {};
  } catch (const StoreError& error) {
    std::string problem = "cannot read " + path + ": " + error.what();
    std::error_code failed;
    const std::string aside = moved_aside(path, failed);
    if (failed)
      throw SiteProgressError(problem + "; it could not be set aside: " + failed.message());
    // The path is free now, so this builds a new file; if that fails too, the error goes to the
    // caller.
    guarded(database, checked_opening);
    return problem + "; it is kept as " + aside + " and every record is sent again";
  }
}

SentMark sent_mark(const std::string& database) {
  return guarded(database, [&](const std::string& path) -> SentMark {
    SqliteConnection connection(path, false);
    SqliteStatement query(
        connection, "SELECT local_rowid, date, time, (SELECT records FROM sent_to) FROM sent");
    // A file that lost its row sends everything again, which the site takes without doubling.
    if (!query.step()) return {};
    SentMark mark{true, query.column_int64(0), query.column_text(1), query.column_text(2),
                  query.is_null(3) ? -1 : query.column_int64(3)};
    // Nothing sent: NULL, or the first version's 0 with no DATE and TIME.
    if (query.is_null(0) || (mark.rowid == 0 && mark.date.empty() && mark.time.empty())) return {};
    return mark;
  });
}

void mark_sent(const std::string& database, const SentMark& mark) {
  return guarded(database, [&](const std::string& path) {
    SqliteConnection connection(path, false);
    // Position and count describe the same moment, so they are written together; if a step fails,
    // closing the connection rolls both back.
    connection.execute("BEGIN");
    {
      // REPLACE also restores the row if the file had lost it, where an UPDATE would change
      // nothing.
      SqliteStatement update(connection, "REPLACE INTO sent VALUES(1, ?, ?, ?)");
      // SQLite takes an unbound parameter as NULL, so a mark with any false is stored as nothing
      // sent.
      if (mark.any) update.bind_int64(1, mark.rowid);
      update.bind_text(2, mark.date);
      update.bind_text(3, mark.time);
      update.step();
      SqliteStatement records(connection, "UPDATE sent_to SET records = ?");
      // In the same way -1 is stored as NULL and comes back from sent_mark() as -1.
      if (mark.records >= 0) records.bind_int64(1, mark.records);
      records.step();
    }
    connection.execute("COMMIT");
  });
}

bool note_identity_update(const std::string& database, std::int64_t local_rowid,
                          const NotedIdentity& identity, std::int64_t made_at_ms) {
  std::error_code ignored;
  if (!std::filesystem::exists(site_progress_path(database), ignored)) return false;
  return guarded(database, [&](const std::string& path) {
    std::optional<SqliteConnection> connection;
    std::optional<SqliteStatement> note;
    try {
      connection.emplace(path, false);
      note.emplace(*connection,
                   "INSERT INTO outbox(local_rowid, made_at, employee_id, name, contact) "
                   "VALUES(?, ?, ?, ?, ?)");
    } catch (const StoreError& error) {
      // Locked is no reason to drop the note; the update fails instead.
      if (error.busy()) throw;
      return false;
    }
    note->bind_int64(1, local_rowid);
    note->bind_int64(2, made_at_ms);
    note->bind_text(3, identity.employee_id);
    note->bind_text(4, identity.name);
    note->bind_text(5, identity.contact);
    note->step();
    return true;
  });
}

std::vector<IdentityNote> identity_notes(const std::string& database) {
  return guarded(database, [&](const std::string& path) {
    SqliteConnection connection(path, false);
    SqliteStatement query(connection, "SELECT " OUTBOX_COLUMNS " FROM outbox ORDER BY id");
    std::vector<IdentityNote> notes;
    while (query.step()) {
      IdentityNote& note = notes.emplace_back();
      note.id = query.column_int64(0);
      note.local_rowid = query.column_int64(1);
      note.made_at_ms = query.is_null(2) ? 0 : query.column_int64(2);
      if (!query.is_null(3) && !query.is_null(4) && !query.is_null(5))
        note.identity = {query.column_text(3), query.column_text(4), query.column_text(5)};
    }
    return notes;
  });
}

void clear_identity_notes(const std::string& database, const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return;
  return guarded(database, [&](const std::string& path) {
    SqliteConnection connection(path, false);
    connection.execute("BEGIN");
    {
      SqliteStatement remove(connection, "DELETE FROM outbox WHERE id=?");
      for (const std::int64_t id : ids) {
        remove.bind_int64(1, id);
        remove.step();
        remove.reset();
      }
    }
    connection.execute("COMMIT");
  });
}

std::map<ReadingKey, IdentityMade> identities_made(const std::string& database) {
  return guarded(database, [&](const std::string& path) {
    SqliteConnection connection(path, false);
    SqliteStatement query(connection,
                          "SELECT date, time, temp, status, occurrence, made_at, "
                          "identity_hash FROM identity_made");
    std::map<ReadingKey, IdentityMade> made;
    while (query.step())
      made[{query.column_text(0), query.column_text(1), query.column_text(2), query.column_text(3),
            static_cast<int>(query.column_int64(4))}] = {query.column_int64(5),
                                                         query.column_int64(6)};
    return made;
  });
}

void note_identities_made(const std::string& database,
                          const std::map<ReadingKey, IdentityMade>& made) {
  return guarded(database, [&](const std::string& path) {
    SqliteConnection connection(path, false);
    connection.execute("BEGIN");
    {
      SqliteStatement note(connection, "REPLACE INTO identity_made VALUES(?, ?, ?, ?, ?, ?, ?)");
      for (const auto& [key, when] : made) {
        note.bind_text(1, key.date);
        note.bind_text(2, key.time);
        note.bind_text(3, key.temp);
        note.bind_text(4, key.status);
        note.bind_int64(5, key.occurrence);
        note.bind_int64(6, when.made_at_ms);
        note.bind_int64(7, when.identity_hash);
        note.step();
        note.reset();
      }
    }
    connection.execute("COMMIT");
  });
}
