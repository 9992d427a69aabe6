#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/record.h"
#include "records/site_progress.h"

// Which of the outbox's notes count. The store commits a note before its update, while it
// holds the records file's write lock, so a note counts only once the record has the identity
// it notes (a note of an earlier version, without one, always). One the record lacks is of
// an update still under way, of one that never took effect, or of one superseded (a later
// update, or the site's newer identity taken into the file); waiting for the file's write
// lock tells the first from the others. Per record, the newest note that counts is taken.
// Lock order: the progress file is never held while the records file's lock is waited for.

// Whether the record has the identity the note notes; a note of an earlier version: yes.
bool notes_identity_of(const IdentityNote& note, const Record& record);

struct NotedUpdate {
  StoredRecord stored;          // as the file holds it now
  std::int64_t made_at_ms = 0;  // 0: not known (a note of an earlier version)
};

struct SettledNotes {
  std::vector<NotedUpdate> due;       // by rowid
  std::vector<std::int64_t> settled;  // ids of the notes taken or dropped
  std::size_t kept = 0;               // notes left for the next look: the lock was not had
};

// Reads the records the notes name; waits at most lock_wait for the file's write lock, and
// only when a note's identity is not the record's.
SettledNotes settle_identity_notes(const std::string& database,
                                   const std::vector<IdentityNote>& notes,
                                   std::chrono::milliseconds lock_wait);
