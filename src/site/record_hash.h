#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "common/record.h"

// What the station and the site both compute of a record, to compare their copies without
// sending them: the site's triggers compute the same hash (meridal_record_hash in the site's
// SQL) from the row it holds, fields as site_text gives them.

// Rowids fall into ranges of 4,096; each range's records are summed into one digest.
inline constexpr int kDigestRangeBits = 12;
inline std::int64_t digest_range_of(std::int64_t rowid) { return rowid >> kDigestRangeBits; }
inline std::int64_t digest_range_start(std::int64_t range) {
  return range * (1LL << kDigestRangeBits);
}

// The first 64 bits of the MD5 of rowid, occurrence and the seven texts, each text as its
// length in UTF-8 bytes, ':' and its text.
std::int64_t record_hash(std::int64_t rowid, const RecordView& record, int occurrence);
inline std::int64_t record_hash(const StoredRecord& stored, int occurrence) {
  return record_hash(stored.rowid, RecordView::of(stored.record), occurrence);
}

// A hash of the identity alone (employee ID, name, contact), to tell whether an identity is
// still the one made at a known time.
std::int64_t identity_hash(const Record& record);

// One range's count and the XOR of its records' hashes; two copies match when both agree.
struct RangeDigest {
  std::int64_t records = 0;
  std::int64_t digest = 0;
  void add(std::int64_t hash) {
    ++records;
    digest ^= hash;
  }
  bool operator==(const RangeDigest&) const = default;
};
using RangeDigests = std::map<std::int64_t, RangeDigest>;

// A reading is known, across files that renumber their rows, by what never changes in it:
// DATE, TIME, TEMP, STATUS, and its occurrence, the count of readings with the same four
// just before it (in the run of consecutive records of the same second). Fed records in
// rowid order, it tells each one's occurrence.
class OccurrenceCounter {
 public:
  int next(const Record& record);

 private:
  std::pair<std::string, std::string> second_;               // DATE and TIME of the run
  std::map<std::pair<std::string, std::string>, int> seen_;  // TEMP and STATUS so far
};
