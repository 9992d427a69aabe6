#pragma once
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/site_progress_path.h"
#include "records/store_error.h"

// What the site forwarder keeps beside the records file, in a small SQLite file that exists
// only where a site was configured. The site itself has the last word on what it holds: the
// forwarder compares its copy with the file on every connect. The file keeps what that
// comparison cannot tell: the last record sent (by its rowid, with its DATE and TIME), only
// to count what waits while the site cannot be reached; the outbox, records whose identity
// changed since they may have been sent, with when each change was made and the identity it
// made (the store commits the note while it holds the records file's write lock, before the
// update's own commit, and only the forwarder removes it, once sent or found to be of an
// update that never took effect); and when each identity still held was made, so that the
// newest identity wins at the site. Failures are thrown as SiteProgressError.

class SiteProgressError : public StoreError {
 public:
  using StoreError::StoreError;
};

struct SentMark {
  bool any = false;  // false: nothing of this file sent yet
  std::int64_t rowid = 0;
  std::string date;
  std::string time;
  std::int64_t records = -1;  // records at or below rowid when marked; -1 when not known
};

struct NotedIdentity {
  std::string employee_id, name, contact;
  bool operator==(const NotedIdentity&) const = default;
};

struct IdentityNote {
  std::int64_t id = 0;  // grows with every note, so later notes survive clearing earlier ones
  std::int64_t local_rowid = 0;
  std::int64_t made_at_ms = 0;            // since the epoch, UTC; 0 in a note of an earlier version
  std::optional<NotedIdentity> identity;  // what the update made; none in an earlier version's
};

// A reading as the site knows it, across renumbered files (site/record_hash.h).
struct ReadingKey {
  std::string date, time, temp, status;
  int occurrence = 0;
  auto operator<=>(const ReadingKey&) const = default;
};
// When the identity with this hash was made for a reading.
struct IdentityMade {
  std::int64_t made_at_ms = 0;
  std::int64_t identity_hash = 0;
};

// Makes the file, complete, when it is missing (built aside and renamed into place, so the
// store never finds it half made), and brings one of an earlier version up to date. A file
// that cannot be read as this file is set aside as <file>.unreadable-<seconds> and a new
// one made; what happened is returned in words then, else nothing.
std::string site_progress_opening(const std::string& database);
SentMark sent_mark(const std::string& database);
void mark_sent(const std::string& database, const SentMark& mark);
// Commits a note of an identity update in a transaction of its own; false, noting nothing,
// when the file is missing or cannot be read as this file (the forwarder then sets it aside
// and sends every record again with the identity it has). Throws when the write fails.
bool note_identity_update(const std::string& database, std::int64_t local_rowid,
                          const NotedIdentity& identity, std::int64_t made_at_ms);
std::vector<IdentityNote> identity_notes(const std::string& database);
// Removes the notes with these ids.
void clear_identity_notes(const std::string& database, const std::vector<std::int64_t>& ids);
// When the identities still held were made, by reading.
std::map<ReadingKey, IdentityMade> identities_made(const std::string& database);
void note_identities_made(const std::string& database,
                          const std::map<ReadingKey, IdentityMade>& made);
