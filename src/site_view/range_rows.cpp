#include "site_view/range_rows.h"

#include "site/pg_connection.h"

std::vector<SiteRow> next_range_rows(PgConnection& site, const DateRange& range,
                                     const std::string& door, RangePlace& place, int most) {
  std::vector<SiteRow> chunk;
  while (chunk.empty() && place.day < range.days.size()) {
    const PgResult rows = site.query(
        kRangeRowsSql, {range.days[place.day], door, place.within_day ? "true" : "false",
                        place.station, place.time, place.within_day ? place.local_rowid : "0",
                        std::to_string(most)});
    for (int r = 0; r < rows.rows(); ++r)
      chunk.push_back({rows.text(r, 0), Record{rows.text(r, 1), rows.text(r, 2), rows.text(r, 3),
                                               rows.text(r, 4), rows.text(r, 5), rows.text(r, 6),
                                               rows.text(r, 7)}});
    if (rows.rows() < most) {
      place = RangePlace{place.day + 1};
    } else {
      const int last = rows.rows() - 1;
      place.within_day = true;
      place.station = rows.text(last, 0);
      place.time = rows.text(last, 6);
      place.local_rowid = rows.text(last, 8);
    }
  }
  return chunk;
}
