#include "site/forwarder/reconciliation.h"

#include <algorithm>
#include <future>
#include <set>
#include <vector>

#include "common/diagnostics.h"
#include "records/store.h"
#include "site/forwarder/noted_updates.h"
#include "site/record_hash.h"
#include "site/site_sql.h"

namespace {

constexpr int kRounds = 3;
constexpr std::int64_t kAbsentBatch = 40'000;

struct SiteRow {
  std::int64_t rowid = 0;
  ReadingKey key;
  std::string employee_id, name, contact;
  bool null_identity = false;
  std::optional<std::int64_t> identity_ms;
  bool matched = false;
};

RangeDigests site_digests(SiteSession& session) {
  RangeDigests digests;
  session.read([&](PgConnection& site) {
    const PgResult rows = site.query(kSiteDigests);
    for (int i = 0; i < rows.rows(); ++i)
      digests[std::stoll(rows.text(i, 0))] = {std::stoll(rows.text(i, 1)),
                                              std::stoll(rows.text(i, 2))};
  });
  // A range whose rows all went is kept with no records.
  std::erase_if(digests, [](const auto& range) { return range.second.records == 0; });
  return digests;
}

std::vector<std::int64_t> differing(const RangeDigests& site, const RangeDigests& file) {
  std::set<std::int64_t> ranges;
  for (const auto& [range, digest] : site) {
    const auto other = file.find(range);
    if (other == file.end() || !(other->second == digest)) ranges.insert(range);
  }
  for (const auto& [range, digest] : file)
    if (!site.contains(range)) ranges.insert(range);
  return {ranges.begin(), ranges.end()};
}

std::vector<SiteRow> site_range(SiteSession& session, std::int64_t range) {
  std::vector<SiteRow> rows;
  const std::int64_t start = digest_range_start(range);
  session.read([&](PgConnection& site) {
    const PgResult result = site.query(
        kSiteRange, {std::to_string(start), std::to_string(start + (1LL << kDigestRangeBits))});
    for (int i = 0; i < result.rows(); ++i) {
      SiteRow row;
      row.rowid = std::stoll(result.text(i, 0));
      row.key = {result.text(i, 8), result.text(i, 7), result.text(i, 5), result.text(i, 6),
                 std::stoi(result.text(i, 1))};
      row.employee_id = result.text(i, 2);
      row.name = result.text(i, 3);
      row.contact = result.text(i, 4);
      row.null_identity = result.is_null(i, 2) || result.is_null(i, 3) || result.is_null(i, 4) ||
                          result.is_null(i, 5) || result.is_null(i, 6);
      if (!result.is_null(i, 9)) row.identity_ms = std::stoll(result.text(i, 9));
      rows.push_back(std::move(row));
    }
  });
  return rows;
}

ReadingKey site_key_of(const KeyedRecord& keyed) {
  const Record& r = keyed.stored.record;
  return {site_text(r.date), site_text(r.time), site_text(r.temp), site_text(r.status),
          keyed.occurrence};
}

bool same_identity(const SiteRow& row, const Record& r) {
  return !row.null_identity && row.employee_id == site_text(r.employee_id) &&
         row.name == site_text(r.name) && row.contact == site_text(r.contact);
}

class RangeRepair {
 public:
  RangeRepair(SiteSession& session, const std::string& database, const FileKeys& keys,
              RecordSending& sending, std::map<ReadingKey, IdentityMade>& made)
      : session_(session), database_(database), keys_(keys), sending_(sending), made_(made) {}

  void repair(std::int64_t range) {
    std::vector<SiteRow> rows = site_range(session_, range);
    std::sort(rows.begin(), rows.end(),
              [](const SiteRow& a, const SiteRow& b) { return a.rowid < b.rowid; });
    std::vector<KeyedRecord> to_send;
    std::map<ReadingKey, IdentityMade> adopted;
    std::vector<KeyedRecord> records = file_range(database_, range, keys_);
    // Read after the records: an Update whose identity they hold has its note in by then.
    const std::vector<IdentityNote> notes = identity_notes(database_);
    for (KeyedRecord& keyed : records) {
      const ReadingKey key = site_key_of(keyed);
      const auto first =
          std::lower_bound(rows.begin(), rows.end(), keyed.stored.rowid,
                           [](const SiteRow& r, std::int64_t rowid) { return r.rowid < rowid; });
      auto row = first;
      while (row != rows.end() && row->rowid == keyed.stored.rowid &&
             (row->matched || !(row->key == key)))
        ++row;
      if (row == rows.end() || row->rowid != keyed.stored.rowid) {
        to_send.push_back(std::move(keyed));
        continue;
      }
      row->matched = true;
      if (same_identity(*row, keyed.stored.record)) continue;
      take_noted_time(keyed, notes);
      if (site_is_newer(*row, keyed) && adopt(*row, keyed)) {
        adopted[key_of(keyed)] = {*row->identity_ms, identity_hash(keyed.stored.record)};
        continue;
      }
      to_send.push_back(std::move(keyed));
    }
    mark_gone(rows);
    if (!to_send.empty()) sending_.send(to_send);
    if (!adopted.empty()) {
      note_identities_made(database_, adopted);
      for (const auto& [key, when] : adopted) made_[key] = when;
    }
    // The rows match, so the site's digest of them was made wrong (rows loaded with its
    // triggers off): made again from the rows.
    if (to_send.empty() && adopted.empty() && !any_gone_)
      session_.write(
          [&](PgConnection& site) { site.query(kDigestAgain, {std::to_string(range)}); });
  }

 private:
  // An Update of the record still in the outbox made the file's identity: its time counts,
  // also for the sending.
  void take_noted_time(const KeyedRecord& keyed, const std::vector<IdentityNote>& notes) {
    const auto noted = std::find_if(notes.rbegin(), notes.rend(), [&](const IdentityNote& note) {
      return note.local_rowid == keyed.stored.rowid && note.made_at_ms > 0 &&
             notes_identity_of(note, keyed.stored.record);
    });
    if (noted != notes.rend())
      made_[key_of(keyed)] = {noted->made_at_ms, identity_hash(keyed.stored.record)};
  }

  // The identity the site holds was made later than the file's (or the file's time is not
  // known, as after restoring an older copy of it).
  bool site_is_newer(const SiteRow& row, const KeyedRecord& keyed) const {
    if (!row.identity_ms || row.null_identity) return false;
    const auto made = made_.find(key_of(keyed));
    const bool known =
        made != made_.end() && made->second.identity_hash == identity_hash(keyed.stored.record);
    return !known || made->second.made_at_ms < *row.identity_ms;
  }

  bool adopt(const SiteRow& row, KeyedRecord& keyed) {
    if (!replace_identity(database_, keyed.stored, row.employee_id, row.name, row.contact))
      return false;
    log_info(Subsystem::Site,
             record_name(keyed.stored) + " takes the identity the site holds from a later Update");
    keyed.stored.record.employee_id = row.employee_id;
    keyed.stored.record.name = row.name;
    keyed.stored.record.contact = row.contact;
    return true;
  }

  void mark_gone(const std::vector<SiteRow>& rows) {
    std::vector<std::optional<std::int64_t>> rowids;
    std::vector<std::string> dates, times;
    for (const SiteRow& row : rows) {
      if (row.matched) continue;
      rowids.emplace_back(row.rowid);
      dates.push_back(row.key.date);
      times.push_back(row.key.time);
    }
    any_gone_ = !rowids.empty();
    if (!any_gone_) return;
    const std::vector<std::string> parameters = {number_array(rowids), text_array(dates),
                                                 text_array(times)};
    session_.write([&](PgConnection& site) { site.execute(kMarkGone, parameters); });
    log_info(Subsystem::Site, std::to_string(rowids.size()) +
                                  " rows at the site are no longer in the records file; kept "
                                  "there, marked as no longer at the station");
  }

  SiteSession& session_;
  const std::string& database_;
  const FileKeys& keys_;
  RecordSending& sending_;
  std::map<ReadingKey, IdentityMade>& made_;
  bool any_gone_ = false;
};

}  // namespace

Reconciled reconcile(SiteSession& session, const std::string& database, RecordSending& sending,
                     std::map<ReadingKey, IdentityMade>& made, const PassedOver& passed_over,
                     const std::atomic<bool>& stop) {
  Reconciled outcome;
  for (int round = 0; round < kRounds && !stop; ++round) {
    const RangeDigests at_site = site_digests(session);
    FileDigests file = file_digests(database, stop);
    outcome.highest = file.highest;
    const std::vector<std::int64_t> ranges = differing(at_site, file.ranges);
    if (ranges.empty()) {
      outcome.matched = true;
      outcome.keys = std::move(file.keys);
      return outcome;
    }
    // What is left is what the site refuses: tried once in this check, as in every check.
    const bool only_refused =
        round > 0 && std::all_of(ranges.begin(), ranges.end(), [&](std::int64_t range) {
          const auto first = passed_over.lower_bound(digest_range_start(range));
          return first != passed_over.end() && digest_range_of(first->first) == range;
        });
    if (only_refused) {
      outcome.keys = std::move(file.keys);
      return outcome;
    }
    // Ranges the site holds nothing of go as new records, many ranges a batch, without
    // asking the site for their rows; the next batch is read while the site stores one.
    std::vector<std::vector<std::int64_t>> absent(1);
    std::int64_t in_batch = 0;
    for (const std::int64_t range : ranges) {
      if (stop) break;
      ++outcome.ranges_repaired;
      if (at_site.contains(range)) {
        RangeRepair(session, database, file.keys, sending, made).repair(range);
        continue;
      }
      if (in_batch >= kAbsentBatch) {
        absent.emplace_back();
        in_batch = 0;
      }
      absent.back().push_back(range);
      in_batch += file.ranges[range].records;
    }
    const auto read = [&](const std::vector<std::int64_t>& batch) {
      std::vector<KeyedRecord> records;
      for (const std::int64_t range : batch)
        for (KeyedRecord& keyed : file_range(database, range, file.keys))
          records.push_back(std::move(keyed));
      return records;
    };
    std::vector<KeyedRecord> records = read(absent.front());
    for (std::size_t at = 0; at < absent.size() && !stop; ++at) {
      std::future<std::vector<KeyedRecord>> next;
      if (at + 1 < absent.size()) next = std::async(std::launch::async, read, absent[at + 1]);
      if (!records.empty()) sending.send(records, RecordSending::Kind::New);
      if (next.valid()) records = next.get();
    }
    outcome.keys = std::move(file.keys);
  }
  return outcome;
}
