#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "site_view/date_range.h"
#include "site_view/high_reads.h"
#include "site_view/site_reads.h"

// A range's rows for its downloads, in chunks, each read on its own so that a long download
// never holds the role's connection between them: day after day, and within a day in the
// order meridal-export --site writes it (door, time, the door's rowid), site by site. Each chunk
// starts after the last row of the one before, so a row that arrives meanwhile behind that point is
// not in the download, one ahead of it is.

inline constexpr int kRangeChunkRows = 10'000;

// Where the next chunk starts.
struct RangePlace {
  std::size_t day = 0;      // of the range's days
  bool within_day = false;  // after the row below, else from the day's first
  std::string site;
  std::string station;
  std::string time;
  std::string local_rowid;
};

// A downloaded row, with its acknowledgement when it is a HIGH reading someone dealt with.
struct RangeRow {
  SiteRow row;
  std::optional<Acknowledgement> acknowledged;
};

// The columns a download adds after the day's export's, and a row's cells in them: who, when
// (dd-mm-yyyy HH:MM:SS in the view's time zone) and what was done; blanks when none.
inline const std::vector<std::string> kAcknowledgementColumns = {
    "ACKNOWLEDGED_BY", "ACKNOWLEDGED_AT", "ACKNOWLEDGEMENT_NOTE"};
std::vector<std::string> acknowledgement_cells(const std::optional<Acknowledgement>& done);

// $1 the day, $2 the door (empty: every door), $3 whether after the row $4 $5 $6, $7 how many,
// $8 the site (empty: every site), $9 the site of the row to start after.
const std::string& range_rows_sql();

// The next chunk of at most `most` rows, of one door or of every door, of the picked site or
// of every site; empty at the end.
std::vector<RangeRow> next_range_rows(PgConnection& site, const DateRange& range,
                                      const std::string& door, const std::string& picked,
                                      RangePlace& place, int most = kRangeChunkRows);
