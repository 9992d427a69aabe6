#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "site_view/date_range.h"
#include "site_view/site_reads.h"

// A range's rows for its downloads, in chunks, each read on its own so that a long download
// never holds the role's connection between them: day after day, and within a day in the
// order meridal-export --site writes it (door, time, the door's rowid). Each chunk starts
// after the last row of the one before, so a row that arrives meanwhile behind that point
// is not in the download, one ahead of it is.

inline constexpr int kRangeChunkRows = 10'000;

// Where the next chunk starts.
struct RangePlace {
  std::size_t day = 0;       // of the range's days
  bool within_day = false;   // after the row below, else from the day's first
  std::string station;
  std::string time;
  std::string local_rowid;
};

// $1 the day, $2 the door (empty: every door), $3 whether after the row $4 $5 $6, $7 how many.
inline constexpr const char* kRangeRowsSql =
    "SELECT station, employee_id, name, contact, temp, status, \"time\", \"date\", local_rowid "
    "FROM site_records WHERE \"date\" = $1 AND ($2 = '' OR station = $2) "
    "AND (NOT $3::boolean OR (station, \"time\", local_rowid) > ($4, $5, $6::bigint)) "
    "ORDER BY station, \"time\", local_rowid LIMIT $7";

// The next chunk of at most `most` rows, of one door or of every door; empty at the end.
std::vector<SiteRow> next_range_rows(PgConnection& site, const DateRange& range,
                                     const std::string& door, RangePlace& place,
                                     int most = kRangeChunkRows);
