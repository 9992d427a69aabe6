#include "site/forwarder/file_copy.h"

#include <algorithm>
#include <future>
#include <limits>
#include <map>
#include <stdexcept>

#include "records/store.h"

ReadingKey key_of(const KeyedRecord& keyed) {
  const Record& r = keyed.stored.record;
  return {r.date, r.time, r.temp, r.status, keyed.occurrence};
}

std::uint64_t FileKeys::key_hash(const RecordView& record) {
  // FNV-1a: only ever compared within this process.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const std::string_view field : {record.date, record.time, record.temp, record.status}) {
    for (const char c : field) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    hash = (hash ^ 0xFF) * 0x100000001b3ULL;  // ends each field
  }
  return hash;
}

void FileKeys::merge(FileKeys&& other) {
  keys_.insert(keys_.end(), other.keys_.begin(), other.keys_.end());
  other.keys_.clear();
}

void FileKeys::sort() {
  std::sort(keys_.begin(), keys_.end());
  later_.clear();
}

int FileKeys::occurrence(const Record& record, std::int64_t rowid) const {
  const std::uint64_t hash = key_hash(RecordView::of(record));
  const auto first = std::lower_bound(keys_.begin(), keys_.end(),
                                      std::pair(hash, std::numeric_limits<std::int64_t>::min()));
  const auto at = std::lower_bound(first, keys_.end(), std::pair(hash, rowid));
  int count = static_cast<int>(at - first);
  if (const auto later = later_.find(hash); later != later_.end())
    count += static_cast<int>(std::lower_bound(later->second.begin(), later->second.end(), rowid) -
                              later->second.begin());
  return count;
}

int FileKeys::add_later(const Record& record, std::int64_t rowid) {
  const int count = occurrence(record, rowid);
  later_[key_hash(RecordView::of(record))].push_back(rowid);
  return count;
}

std::vector<std::pair<std::int64_t, int>> FileKeys::repeated() const {
  std::vector<std::pair<std::int64_t, int>> rowids;
  for (std::size_t i = 1, run = 0; i < keys_.size(); ++i) {
    run = keys_[i].first == keys_[i - 1].first ? run + 1 : 0;
    if (run > 0) rowids.emplace_back(keys_[i].second, static_cast<int>(run));
  }
  return rowids;
}

namespace {

// The digests of the records from `from` up to and including `to`.
FileDigests part_digests(const std::string& database, std::int64_t from, std::int64_t to,
                         const std::atomic<bool>& stop) {
  FileDigests part;
  all_record_views(database, from, to, [&](std::int64_t rowid, const RecordView& record) {
    if (stop) throw std::runtime_error("the station is stopping");
    part.ranges[digest_range_of(rowid)].add(record_hash(rowid, record, 0));
    part.keys.add(record, rowid);
    part.highest = rowid;
  });
  return part;
}

}  // namespace

FileDigests file_digests(const std::string& database, const std::atomic<bool>& stop) {
  const auto bounds = rowid_bounds(database);
  if (!bounds) return {};
  const auto [lowest, highest] = *bounds;
  const std::int64_t middle = lowest / 2 + highest / 2;
  auto upper = std::async(std::launch::async, part_digests, std::cref(database), middle + 1,
                          highest, std::cref(stop));
  FileDigests file = part_digests(database, lowest, middle, stop);
  FileDigests above = upper.get();
  for (const auto& [range, digest] : above.ranges) {
    RangeDigest& merged = file.ranges[range];
    merged.records += digest.records;
    merged.digest ^= digest.digest;
  }
  file.keys.merge(std::move(above.keys));
  if (above.highest) file.highest = above.highest;
  file.keys.sort();
  // The few records that repeat an earlier one's four fields were hashed as the first.
  std::map<std::int64_t, std::vector<std::pair<std::int64_t, int>>> by_range;
  for (const auto& [rowid, occurrence] : file.keys.repeated())
    by_range[digest_range_of(rowid)].emplace_back(rowid, occurrence);
  for (const auto& [range, repeated] : by_range) {
    const std::int64_t start = digest_range_start(range);
    const std::vector<StoredRecord> records =
        records_between(database, start, start + (1LL << kDigestRangeBits));
    for (const auto& [rowid, occurrence] : repeated) {
      const auto record =
          std::lower_bound(records.begin(), records.end(), rowid,
                           [](const StoredRecord& r, std::int64_t id) { return r.rowid < id; });
      // Gone meanwhile: the digests differ, and the next comparison sees it.
      if (record == records.end() || record->rowid != rowid) continue;
      file.ranges[range].digest ^= record_hash(*record, 0) ^ record_hash(*record, occurrence);
    }
  }
  return file;
}

std::vector<KeyedRecord> file_range(const std::string& database, std::int64_t range,
                                    const FileKeys& keys) {
  const std::int64_t start = digest_range_start(range);
  std::vector<KeyedRecord> keyed;
  for (StoredRecord& stored : records_between(database, start, start + (1LL << kDigestRangeBits))) {
    const int occurrence = keys.occurrence(stored.record, stored.rowid);
    keyed.push_back({std::move(stored), occurrence});
  }
  return keyed;
}
