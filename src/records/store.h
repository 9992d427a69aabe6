#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/record.h"
#include "records/store_error.h"

// The records store: the only code that speaks SQL. Each operation opens its own
// connection in the calling thread, waits up to 5 s on a locked file, and closes again.
// Failures are thrown as StoreError carrying the engine's text; nothing is retried.

// The one insert of a record, its seven fields bound in table order (bind_record).
const std::string& insert_record_sql();

using RecordVisitor = std::function<void(const StoredRecord&)>;

// Creates the file with its table when nothing of that name exists, and gives the table to a
// file that holds no table at all (one a start cut short left empty); else leaves it alone.
// When the table cannot be made, the file this call created is removed again while empty.
void create_database(const std::string& path);
// Appends one record in its own committed transaction; returns its rowid.
std::int64_t insert_record(const std::string& path, const Record& record);
// Appends the records in one committed transaction.
void insert_records(const std::string& path, const std::vector<Record>& records);
// Records whose DATE text equals date, in insertion order, streamed to visit.
void records_by_date(const std::string& path, const std::string& date, const RecordVisitor& visit);
// Every record, in insertion order, streamed to visit.
void all_records(const std::string& path, const RecordVisitor& visit);
// The same without copying the texts, for a pass over a large file: each view is valid only
// during its call, and the file's read lock is held while a chunk of 20,000 is visited.
// Only records with a rowid from `from` up to and including `to`.
using RecordViewVisitor = std::function<void(std::int64_t rowid, const RecordView& record)>;
void all_record_views(const std::string& path, std::int64_t from, std::int64_t to,
                      const RecordViewVisitor& visit);
// The smallest and the largest rowid, or nothing in an empty file.
std::optional<std::pair<std::int64_t, std::int64_t>> rowid_bounds(const std::string& path);
// Writes the identity of the one record that has the target's rowid and still its DATE and
// TIME; false when no such record exists (the file was compacted or replaced meanwhile).
// With a site, the change is noted in the site forwarder's outbox (site_progress.h) with the
// identity and the time it was made: the note is committed while this call holds the file's
// write lock, before the update's own commit, so an update that commits always has its note;
// a note whose update did not commit is dropped by the forwarder. An outbox that cannot be
// read is left alone, as the forwarder then sends every record again with the identity it
// has. Without a site only the records file is touched, in one transaction.
enum class SiteNote { None, InOutbox };
bool update_identity(const std::string& path, const StoredRecord& target,
                     const std::string& employee_id, const std::string& name,
                     const std::string& contact, SiteNote note = SiteNote::None);
// The same, without a note, only while the record still has the target's identity: the
// site forwarder takes the site's newer identity so, and an Update made meanwhile stays.
bool replace_identity(const std::string& path, const StoredRecord& target,
                      const std::string& employee_id, const std::string& name,
                      const std::string& contact);
// The records with these rowids that exist, read while this call holds the file's write lock
// (waiting for it at most lock_wait), so that an update under way when it was called has
// committed or rolled back; nothing when the lock could not be had.
std::optional<std::map<std::int64_t, StoredRecord>> records_under_write_lock(
    const std::string& path, const std::vector<std::int64_t>& rowids,
    std::chrono::milliseconds lock_wait);
// The record with this rowid, or nothing when no record has it.
std::optional<StoredRecord> record_by_rowid(const std::string& path, std::int64_t rowid);
// Records whose rowid is above after (every record's, when after is empty), in rowid order,
// on one short connection: at most limit, and no more once their texts reach max_bytes.
std::vector<StoredRecord> records_after(const std::string& path, std::optional<std::int64_t> after,
                                        std::size_t limit, std::size_t max_bytes);
// How many records have a rowid above after (all, when after is empty).
std::size_t count_after(const std::string& path, std::optional<std::int64_t> after);
// Records with a rowid from `from` up to, not including, `to`, in rowid order.
std::vector<StoredRecord> records_between(const std::string& path, std::int64_t from,
                                          std::int64_t to);
