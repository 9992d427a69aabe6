#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "records/site_progress_path.h"
#include "records/store_error.h"

// What the site forwarder has sent, kept in a small SQLite file beside the records file. It
// exists only where a site was configured. It names the last record sent by its rowid
// together with that record's DATE and TIME: when the record under that rowid no longer has
// them, the records file was replaced and everything is sent again. It names the server,
// database and login the mark belongs to: a mark for another counts for nothing. The site
// itself has the last word: the forwarder asks it on every connect and rewinds the mark
// when it holds less. Its outbox lists records whose identity changed after they may have
// been sent; the store fills it in the same transaction as the update, and only the
// forwarder, once a note is sent, removes it. Failures are thrown as SiteProgressError.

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

struct IdentityNote {
  std::int64_t id = 0;  // grows with every note, so later notes survive clearing earlier ones
  std::int64_t local_rowid = 0;
};

// Makes the file, complete, when it is missing (built aside and renamed into place, so the
// store never finds it half made), and brings one of an earlier version up to date. A file
// that cannot be read as this file is set aside as <file>.unreadable-<seconds> and a new
// one made; what happened is returned in words then, else nothing.
std::string site_progress_opening(const std::string& database);
SentMark sent_mark(const std::string& database);
void mark_sent(const std::string& database, const SentMark& mark);
// The server, database and login the mark belongs to; empty when not known.
std::string sent_server(const std::string& database);
// Back to nothing sent, for this server. The notes stay: a record they name may be sent.
void send_from_beginning(const std::string& database, const std::string& server);
// Names the server of a mark that named none (a file of an earlier version).
void name_sent_server(const std::string& database, const std::string& server);
std::vector<IdentityNote> identity_notes(const std::string& database);
// Removes the notes up to and including this id.
void clear_identity_notes(const std::string& database, std::int64_t up_to_id);
