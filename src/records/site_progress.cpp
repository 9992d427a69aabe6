#include "records/site_progress.h"

#include <filesystem>

#include "common/disk_sync.h"
#include "records/sqlite_handle.h"

void site_progress_creation(const std::string& database) {
  const std::string path = site_progress_path(database);
  std::error_code ignored;
  if (std::filesystem::exists(path, ignored)) return;
  const std::string aside = path + ".new";
  std::filesystem::remove(aside, ignored);
  {
    SqliteConnection connection(aside, true);
    connection.execute(
        "BEGIN;"
        "CREATE TABLE sent(one INTEGER PRIMARY KEY CHECK (one = 1), local_rowid INTEGER, "
        "date TEXT, time TEXT);"
        "INSERT INTO sent VALUES(1, 0, '', '');"
        "CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, local_rowid INTEGER);"
        "COMMIT");
  }
  std::filesystem::rename(aside, path);
  // The new name is on the disk only once the folder is.
  sync_folder_of(path);
}

SentMark sent_mark(const std::string& database) {
  SqliteConnection connection(site_progress_path(database), false);
  SqliteStatement query(connection, "SELECT local_rowid, date, time FROM sent");
  // A file that lost its row sends everything again, which the site takes without doubling.
  if (!query.step()) return {};
  return {query.column_int64(0), query.column_text(1), query.column_text(2)};
}

void mark_sent(const std::string& database, const SentMark& mark) {
  SqliteConnection connection(site_progress_path(database), false);
  SqliteStatement update(connection, "REPLACE INTO sent VALUES(1, ?, ?, ?)");
  update.bind_int64(1, mark.rowid);
  update.bind_text(2, mark.date);
  update.bind_text(3, mark.time);
  update.step();
}

void send_from_beginning(const std::string& database) {
  SqliteConnection connection(site_progress_path(database), false);
  connection.execute(
      "BEGIN; UPDATE sent SET local_rowid=0, date='', time=''; DELETE FROM outbox; COMMIT");
}

std::vector<IdentityNote> identity_notes(const std::string& database) {
  SqliteConnection connection(site_progress_path(database), false);
  SqliteStatement query(connection, "SELECT id, local_rowid FROM outbox ORDER BY id");
  std::vector<IdentityNote> notes;
  while (query.step()) notes.push_back({query.column_int64(0), query.column_int64(1)});
  return notes;
}

void clear_identity_notes(const std::string& database, std::int64_t up_to_id) {
  SqliteConnection connection(site_progress_path(database), false);
  SqliteStatement remove(connection, "DELETE FROM outbox WHERE id<=?");
  remove.bind_int64(1, up_to_id);
  remove.step();
}
