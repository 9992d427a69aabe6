#include "site_view/high_reads.h"

#include "site/pg_connection.h"

namespace {

// The day's HIGH readings, each with its acknowledgement when there is one; $1 the day, $3
// the picked site or ''.
const std::string kHighSelect =
    std::string(
        "SELECT r.station, r.\"date\", r.\"time\", r.temp, r.occurrence, r.employee_id, "
        "r.name, r.contact, a.acknowledged_by, "
        "extract(epoch FROM a.acknowledged_at)::bigint, a.note, count(*) OVER (), r.site "
        "FROM site_records r") +
    kAcknowledgementJoin +
    "WHERE r.\"date\" = $1 AND r.status = 'HIGH' AND r.temp IS NOT NULL "
    "AND ($3 = '' OR r.site = $3) ";
constexpr const char* kNewestFirst =
    " ORDER BY r.\"time\" DESC, r.received_at DESC, r.local_rowid DESC LIMIT $2";

std::vector<HighReading> readings_in(const PgResult& rows) {
  std::vector<HighReading> readings;
  for (int r = 0; r < rows.rows(); ++r) {
    HighReading reading{rows.text(r, 12),
                        {rows.text(r, 0), rows.text(r, 1), rows.text(r, 2), rows.text(r, 3),
                         std::stoi(rows.text(r, 4))},
                        rows.text(r, 5),
                        rows.text(r, 6),
                        rows.text(r, 7),
                        std::nullopt};
    if (!rows.is_null(r, 8))
      reading.acknowledged =
          Acknowledgement{rows.text(r, 8), std::stoll(rows.text(r, 9)), rows.text(r, 10)};
    readings.push_back(std::move(reading));
  }
  return readings;
}

}  // namespace

std::vector<HighReading> high_readings_of(PgConnection& site, const std::string& date, int limit,
                                          const std::string& picked) {
  static const std::string sql = kHighSelect + kNewestFirst;
  return readings_in(
      site.query_prepared("high_readings", sql.c_str(), {date, std::to_string(limit), picked}));
}

const std::string& unacknowledged_high_sql() {
  static const std::string sql = kHighSelect + "AND a.station IS NULL" + kNewestFirst;
  return sql;
}

Unacknowledged unacknowledged_high(PgConnection& site, const std::string& date,
                                   const std::string& picked) {
  const PgResult rows =
      site.query_prepared("unacknowledged_high", unacknowledged_high_sql().c_str(),
                          {date, std::to_string(kHighAlerts), picked});
  return {readings_in(rows), rows.rows() ? std::stoi(rows.text(0, 11)) : 0};
}

bool may_acknowledge(PgConnection& site) {
  return site.query_prepared(
                 "may_acknowledge",
                 // By oid, and only where acknowledging is granted: head office
                 // has no such groups, and its acknowledgements come from the sites.
                 "SELECT has_any_column_privilege('site_acknowledgements', 'INSERT') AND "
                 "EXISTS (SELECT FROM pg_roles g WHERE g.rolname = 'meridal_reader' AND "
                 "pg_has_role(session_user, g.oid, 'MEMBER')) AND NOT EXISTS (SELECT FROM "
                 "pg_roles g WHERE g.rolname = 'meridal_station' AND "
                 "pg_has_role(session_user, g.oid, 'MEMBER'))",
                 {})
             .text(0, 0) == "t";
}

AcknowledgeOutcome acknowledge(PgConnection& site, const ReadingKey& reading,
                               const std::string& note) {
  // The view's connections are read-only but for this one transaction.
  site.execute("BEGIN READ WRITE");
  try {
    const std::vector<std::string> key = {reading.station, reading.date, reading.time, reading.temp,
                                          std::to_string(reading.occurrence)};
    std::vector<std::string> with_note = key;
    with_note.push_back(note);
    const std::size_t stored = site.execute(
        "INSERT INTO site_acknowledgements (station, \"date\", \"time\", temp, status, occurrence, note) "
        "SELECT station, \"date\", \"time\", temp, status, occurrence, $6 FROM site_records "
        "WHERE station = $1 AND \"date\" = $2 AND \"time\" = $3 AND temp = $4 AND status = 'HIGH' "
        "AND occurrence = $5::integer ON CONFLICT DO NOTHING",
        with_note);
    AcknowledgeOutcome outcome = AcknowledgeOutcome::Stored;
    if (stored == 0)
      outcome = site.query(
                        "SELECT count(*) FROM site_acknowledgements WHERE station = $1 AND "
                        "\"date\" = $2 AND \"time\" = $3 AND temp = $4 AND status = 'HIGH' AND "
                        "occurrence = $5::integer",
                        key)
                            .text(0, 0) == "0"
                    ? AcknowledgeOutcome::NoSuchReading
                    : AcknowledgeOutcome::AlreadyDone;
    site.execute("COMMIT");
    return outcome;
  } catch (const SiteError&) {
    if (site.ok()) site.execute("ROLLBACK");
    throw;
  }
}
