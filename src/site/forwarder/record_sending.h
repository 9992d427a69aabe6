#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "records/site_progress.h"
#include "site/forwarder/file_copy.h"
#include "site/forwarder/site_session.h"

// Records the site refused, by rowid, with the site's words; tried again at every
// comparison until they go in.
using PassedOver = std::map<std::int64_t, std::string>;

// Sends records in one write; when the site refuses one (a bad value, a broken rule, a
// trigger's RAISE) or runs out of time, in halves, until the refused one is found and passed
// over, or the part that is too slow is small enough. A batch that ran out of time makes
// the next batches smaller; each one that goes in lets them grow again. Each record goes
// with the time its identity was made, when that is known.
class RecordSending {
 public:
  RecordSending(SiteSession& session, const std::map<ReadingKey, IdentityMade>& made,
                PassedOver& passed_over, std::size_t& batch_limit, const std::atomic<bool>& stop);
  // New: records the site is thought not to hold, tried as plain inserts first.
  enum class Kind { New, Again };
  void send(std::span<const KeyedRecord> records, Kind kind = Kind::Again);

 private:
  // parameters: the records' own, made ahead, or empty to be made here.
  void send_split(std::span<const KeyedRecord> records, Kind kind,
                  std::vector<std::string> parameters);
  // The ten arrays of kInsertRecords and kStoreRecords.
  std::vector<std::string> parameters_of(std::span<const KeyedRecord> records) const;
  void store(const std::vector<std::string>& parameters, Kind kind);
  void pass_over(const KeyedRecord& record, const SiteError& error);

  SiteSession& session_;
  const std::map<ReadingKey, IdentityMade>& made_;
  PassedOver& passed_over_;
  std::size_t& batch_limit_;
  const std::atomic<bool>& stop_;
};

std::string record_name(const StoredRecord& stored);
