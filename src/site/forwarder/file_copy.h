#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/record.h"
#include "records/site_progress.h"
#include "site/record_hash.h"

// The station's records file as the site knows it: each record with its occurrence, the
// hash the site computes of it, and the file's digests by range.

struct KeyedRecord {
  StoredRecord stored;
  int occurrence = 0;
};
ReadingKey key_of(const KeyedRecord& keyed);

// Every record's DATE, TIME, TEMP and STATUS (as a hash) with its rowid, so that each
// record's occurrence is known: how many records of the file with the same four have a
// smaller rowid. About 16 bytes a record.
class FileKeys {
 public:
  void add(const RecordView& record, std::int64_t rowid) {
    keys_.emplace_back(key_hash(record), rowid);
  }
  // Takes the keys another pass over part of the file added.
  void merge(FileKeys&& other);
  // Once every record read so far is added.
  void sort();
  // The occurrence of a record, whether added or not.
  int occurrence(const Record& record, std::int64_t rowid) const;
  // Adds a record stored after every record added so far, in rowid order; its occurrence.
  int add_later(const Record& record, std::int64_t rowid);
  // The rowids whose occurrence is not 0, with it.
  std::vector<std::pair<std::int64_t, int>> repeated() const;
  static std::uint64_t key_hash(const RecordView& record);

 private:
  std::vector<std::pair<std::uint64_t, std::int64_t>> keys_;
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> later_;  // rowids, ascending
};

// Every range's digest, the largest rowid seen and the file's keys; read in short chunks,
// so the station goes on writing meanwhile, the two halves of the file on two threads.
// Throws std::runtime_error when stop is set.
struct FileDigests {
  RangeDigests ranges;
  std::optional<std::int64_t> highest;
  FileKeys keys;
};
FileDigests file_digests(const std::string& database, const std::atomic<bool>& stop);

// The records of one range, with their occurrences.
std::vector<KeyedRecord> file_range(const std::string& database, std::int64_t range,
                                    const FileKeys& keys);
