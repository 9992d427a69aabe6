#include "site/forwarder/record_sending.h"

#include <algorithm>
#include <future>
#include <optional>
#include <vector>

#include "common/diagnostics.h"
#include "site/record_hash.h"
#include "site/site_sql.h"

namespace {

constexpr std::size_t kLargestBatch = 50'000;

}  // namespace

std::string record_name(const StoredRecord& stored) {
  return "record " + std::to_string(stored.rowid) + " (" + site_text(stored.record.date) + " " +
         site_text(stored.record.time) + ")";
}

RecordSending::RecordSending(SiteSession& session, const std::map<ReadingKey, IdentityMade>& made,
                             PassedOver& passed_over, std::size_t& batch_limit,
                             const std::atomic<bool>& stop)
    : session_(session),
      made_(made),
      passed_over_(passed_over),
      batch_limit_(batch_limit),
      stop_(stop) {}

void RecordSending::send(std::span<const KeyedRecord> records, Kind kind) {
  std::vector<std::span<const KeyedRecord>> parts;
  for (std::span<const KeyedRecord> rest = records; !rest.empty();) {
    const std::size_t part = std::min(rest.size(), std::max<std::size_t>(1, batch_limit_));
    parts.push_back(rest.first(part));
    rest = rest.subspan(part);
  }
  // The next part's parameters are made while the site stores this one.
  std::vector<std::string> parameters =
      parts.empty() ? std::vector<std::string>() : parameters_of(parts.front());
  for (std::size_t at = 0; at < parts.size(); ++at) {
    std::future<std::vector<std::string>> next;
    if (at + 1 < parts.size())
      next = std::async(std::launch::async, &RecordSending::parameters_of, this, parts[at + 1]);
    send_split(parts[at], kind, std::move(parameters));
    if (next.valid()) parameters = next.get();
  }
}

void RecordSending::send_split(std::span<const KeyedRecord> records, Kind kind,
                               std::vector<std::string> parameters) {
  try {
    store(parameters.empty() ? parameters_of(records) : parameters, kind);
    for (const KeyedRecord& record : records) passed_over_.erase(record.stored.rowid);
    batch_limit_ = std::min(kLargestBatch, batch_limit_ * 2);
    return;
  } catch (const SiteError& error) {
    const bool too_slow = error.timed_out() && !stop_;
    if (!too_slow && !error.refuses_data()) throw;
    if (records.size() == 1) {
      if (too_slow) throw;
      pass_over(records.front(), error);
      return;
    }
    if (too_slow) batch_limit_ = std::max<std::size_t>(1, records.size() / 2);
  }
  const std::size_t half = records.size() / 2;
  send_split(records.first(half), kind, {});
  send_split(records.subspan(half), kind, {});
}

std::vector<std::string> RecordSending::parameters_of(std::span<const KeyedRecord> records) const {
  std::vector<std::optional<std::int64_t>> rowids, occurrences, made_at;
  std::vector<std::string> employee_ids, names, contacts, temps, statuses, times, dates;
  for (const KeyedRecord& keyed : records) {
    const Record& r = keyed.stored.record;
    rowids.emplace_back(keyed.stored.rowid);
    occurrences.emplace_back(keyed.occurrence);
    employee_ids.push_back(r.employee_id);
    names.push_back(r.name);
    contacts.push_back(r.contact);
    temps.push_back(r.temp);
    statuses.push_back(r.status);
    times.push_back(r.time);
    dates.push_back(r.date);
    const auto made = made_.find(key_of(keyed));
    made_at.push_back(made != made_.end() && made->second.identity_hash == identity_hash(r)
                          ? std::optional(made->second.made_at_ms)
                          : std::nullopt);
  }
  return {number_array(rowids), number_array(occurrences), text_array(employee_ids),
          text_array(names),    text_array(contacts),      text_array(temps),
          text_array(statuses), text_array(times),         text_array(dates),
          number_array(made_at)};
}

void RecordSending::store(const std::vector<std::string>& parameters, Kind kind) {
  if (kind == Kind::New) {
    try {
      session_.write([&](PgConnection& site) { site.execute(kInsertRecords, parameters); });
      return;
    } catch (const SiteError& error) {
      // Some are there already (a file renumbered, sent before a crash): as records again.
      if (!error.duplicates_key()) throw;
    }
  }
  session_.write([&](PgConnection& site) { site.execute(kStoreRecords, parameters); });
}

void RecordSending::pass_over(const KeyedRecord& record, const SiteError& error) {
  const std::string words = record_name(record.stored) +
                            " was refused by the site server and is tried again at every "
                            "check: " +
                            error.what();
  if (passed_over_.insert_or_assign(record.stored.rowid, words).second)
    log_warning(Subsystem::Site, words);
}
