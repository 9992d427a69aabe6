#include "site_view/range_rows.h"

#include "common/date_time_text.h"
#include "site/pg_connection.h"

std::vector<std::string> acknowledgement_cells(const std::optional<Acknowledgement>& done) {
  if (!done) return {"", "", ""};
  return {done->role, date_text(done->at) + " " + time_text(done->at), done->note};
}

const std::string& range_rows_sql() {
  static const std::string sql =
      std::string(
          "SELECT r.station, r.employee_id, r.name, r.contact, r.temp, r.status, "
          "r.\"time\", r.\"date\", r.local_rowid, a.acknowledged_by, "
          "extract(epoch FROM a.acknowledged_at)::bigint, a.note, r.site FROM site_records r") +
      kAcknowledgementJoin +
      "WHERE r.\"date\" = $1 AND ($2 = '' OR r.station = $2) AND ($8 = '' OR r.site = $8) "
      "AND (NOT $3::boolean OR (r.site, r.station, r.\"time\", r.local_rowid) > ($9, $4, $5, $6::bigint)) "
      "ORDER BY r.site, r.station, r.\"time\", r.local_rowid LIMIT $7";
  return sql;
}

std::vector<RangeRow> next_range_rows(PgConnection& site, const DateRange& range,
                                      const std::string& door, const std::string& picked,
                                      RangePlace& place, int most) {
  std::vector<RangeRow> chunk;
  while (chunk.empty() && place.day < range.days.size()) {
    const PgResult rows =
        site.query(range_rows_sql().c_str(),
                   {range.days[place.day], door, place.within_day ? "true" : "false", place.station,
                    place.time, place.within_day ? place.local_rowid : "0", std::to_string(most),
                    picked, place.site});
    for (int r = 0; r < rows.rows(); ++r) {
      RangeRow row{{rows.text(r, 0),
                    Record{rows.text(r, 1), rows.text(r, 2), rows.text(r, 3), rows.text(r, 4),
                           rows.text(r, 5), rows.text(r, 6), rows.text(r, 7)},
                    rows.text(r, 12)},
                   std::nullopt};
      if (!rows.is_null(r, 9))
        row.acknowledged =
            Acknowledgement{rows.text(r, 9), std::stoll(rows.text(r, 10)), rows.text(r, 11)};
      chunk.push_back(std::move(row));
    }
    if (rows.rows() < most) {
      place = RangePlace{place.day + 1};
    } else {
      const int last = rows.rows() - 1;
      place.within_day = true;
      place.site = rows.text(last, 12);
      place.station = rows.text(last, 0);
      place.time = rows.text(last, 6);
      place.local_rowid = rows.text(last, 8);
    }
  }
  return chunk;
}
