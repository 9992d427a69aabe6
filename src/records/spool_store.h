#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/record.h"

// The spool: a small SQLite file beside the database that holds each reading, in arrival
// order, from the moment it arrives until it is in the database. A reading leaves the spool
// in the same transaction that puts it in the database (both files attached to one
// connection, rollback journals, so the commit is atomic across the two files): at every
// instant it is in exactly one of them. Failures are thrown as StoreError.

// A reading moved into the database: its spool id and its rowid there.
struct MovedReading {
  std::int64_t spool_id;
  std::int64_t rowid;
};

// Opens the spool, creating it when missing; throws when it is unreadable, corrupt or not
// a spool. Returns how many readings it holds.
std::size_t spool_opening(const std::string& spool_path);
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
// Moves up to limit of the oldest readings into the database in one transaction.
std::vector<MovedReading> spool_move(const std::string& database_path,
                                     const std::string& spool_path, int limit);
