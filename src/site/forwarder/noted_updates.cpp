#include "site/forwarder/noted_updates.h"

#include <algorithm>
#include <map>
#include <optional>

#include "records/store.h"

namespace {

using Notes = std::vector<const IdentityNote*>;  // of one record, in id order

// All the record's notes are settled; the newest one the record has the identity of is due.
void settle(const Notes& notes, const std::optional<StoredRecord>& record, SettledNotes& into) {
  for (const IdentityNote* note : notes) into.settled.push_back(note->id);
  if (!record) return;
  const auto taken = std::find_if(notes.rbegin(), notes.rend(), [&](const IdentityNote* note) {
    return notes_identity_of(*note, record->record);
  });
  if (taken != notes.rend()) into.due.push_back({*record, (*taken)->made_at_ms});
}

}  // namespace

bool notes_identity_of(const IdentityNote& note, const Record& record) {
  return !note.identity ||
         *note.identity == NotedIdentity{record.employee_id, record.name, record.contact};
}

SettledNotes settle_identity_notes(const std::string& database,
                                   const std::vector<IdentityNote>& notes,
                                   std::chrono::milliseconds lock_wait) {
  std::map<std::int64_t, Notes> by_record;
  for (const IdentityNote& note : notes) by_record[note.local_rowid].push_back(&note);
  SettledNotes settled;
  std::vector<std::int64_t> doubtful;
  for (const auto& [rowid, of_record] : by_record) {
    const std::optional<StoredRecord> record = record_by_rowid(database, rowid);
    if (record && !notes_identity_of(*of_record.back(), record->record))
      doubtful.push_back(rowid);
    else
      settle(of_record, record, settled);
  }
  if (!doubtful.empty()) {
    const auto locked = records_under_write_lock(database, doubtful, lock_wait);
    for (const std::int64_t rowid : doubtful) {
      const Notes& of_record = by_record[rowid];
      if (!locked) {
        settled.kept += of_record.size();
        continue;
      }
      const auto record = locked->find(rowid);
      settle(of_record, record == locked->end() ? std::nullopt : std::optional(record->second),
             settled);
    }
  }
  std::sort(settled.due.begin(), settled.due.end(), [](const NotedUpdate& a, const NotedUpdate& b) {
    return a.stored.rowid < b.stored.rowid;
  });
  return settled;
}
