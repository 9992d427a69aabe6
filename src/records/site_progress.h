#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/site_progress_path.h"

// What the site forwarder has sent, kept in a small SQLite file beside the records file,
// written with a full sync so it survives a kill or a power cut. It exists only where a site
// was configured. It names the last record sent by its rowid together with that record's
// DATE and TIME: when the record under that rowid no longer has them, the records file was
// replaced and everything is sent again. Its outbox lists records whose identity changed
// after they may have been sent; the store fills it in the same transaction as the update.
// Failures are thrown as StoreError.

struct SentMark {
  std::int64_t rowid = 0;  // 0: nothing sent yet
  std::string date;
  std::string time;
};

struct IdentityNote {
  std::int64_t id = 0;  // grows with every note, so later notes survive clearing earlier ones
  std::int64_t local_rowid = 0;
};

// Makes the file, complete, when it is missing (built aside and renamed into place, so the
// store never finds it half made).
void site_progress_creation(const std::string& database);
SentMark sent_mark(const std::string& database);
void mark_sent(const std::string& database, const SentMark& mark);
// Back to nothing sent, with no notes left.
void send_from_beginning(const std::string& database);
std::vector<IdentityNote> identity_notes(const std::string& database);
// Removes the notes up to and including this id.
void clear_identity_notes(const std::string& database, std::int64_t up_to_id);
