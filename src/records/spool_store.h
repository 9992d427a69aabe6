#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/record.h"
#include "records/store_error.h"

// The spool: a small SQLite file beside the database that holds each reading, in arrival
// order, from the moment it arrives until it is in the database. A reading leaves the spool
// in the same transaction that puts it in the database (both files attached to one
// connection, rollback journals, so the commit is atomic across the two files): at every
// instant it is in exactly one of them. Failures are thrown as StoreError.

// A reading moved into the database: its spool id, its rowid there and the reading.
struct MovedReading {
  std::int64_t spool_id;
  std::int64_t rowid;
  Record record;
};

// How long the writer waits for a lock before it lets go and tries again later, so that it
// never keeps other programs out of the database while it waits.
inline constexpr std::chrono::milliseconds kPoliteWait{100};

// A file that is damaged (corrupt, not a database, or not a spool) rather than only busy,
// unreadable for now or failing on the disk.
bool is_damage(const StoreError& error);
// Another connection held a lock too long, or a file cannot be switched to a rollback
// journal while another program has it open: it passes when that program lets go.
bool is_busy(const StoreError& error);

// Opens the spool, creating it when missing, and checks it; throws when it cannot be read
// now, or is damaged (is_damage). A new spool gives ids above ids_issued, so ids given by a
// spool set aside are never given again. Returns how many readings it holds.
std::size_t spool_open(const std::string& spool_path, std::int64_t ids_issued = 0);
// Appends the readings in one committed transaction; returns their ids, which grow with
// every append and are never used again.
std::vector<std::int64_t> spool_append(const std::string& spool_path,
                                       const std::vector<Record>& records);
// Appends the readings of a text file in one transaction together with the text itself, so
// that the same text is never taken twice; false when it was taken already.
bool spool_take_text(const std::string& spool_path, const std::vector<Record>& records,
                     const std::string& text);
// Forgets the texts taken, once their files are gone.
void spool_forget_texts(const std::string& spool_path);
// Saves the readings straight into the database in one transaction, for when the spool holds
// none, so that arrival order stays: one durable insert instead of an append and a move. It
// waits as politely as a move; returns their rowids. A COMMIT that reports an error is
// settled by looking for the last row.
std::vector<std::int64_t> database_append(const std::string& database_path,
                                          const std::vector<Record>& records);
// Moves up to limit of the oldest readings into the database in one transaction, with
// both files in rollback-journal mode (the only mode in which the engine commits attached
// files atomically): a file in WAL mode is switched back when no other program has it
// open, else nothing moves and the error says why. The write lock is taken only when the
// move can start, and let go at once when it cannot finish.
std::vector<MovedReading> spool_move(const std::string& database_path,
                                     const std::string& spool_path, int limit);
