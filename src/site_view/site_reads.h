#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "common/record.h"

// What the site view reads from site_records, through the signed-in role's own connection,
// so row-level security decides which doors it sees. Dates are the records' dd-mm-yyyy text.

class PgConnection;

// One door's readings of a day.
struct DoorDay {
  std::string station;
  std::array<int, 4> by_band{};  // by Band
  int total = 0;                 // every reading, whatever its status
  std::string last_time;         // of its latest reading, "HH:MM:SS"
  long heard_seconds_ago = 0;    // since its latest row reached the site
};

struct SiteRow {
  std::string station;
  Record record;
};

// Every door with readings that day, by name.
std::vector<DoorDay> door_days(PgConnection& site, const std::string& date);
// The day's newest rows to reach the site, newest first.
std::vector<SiteRow> newest_rows(PgConnection& site, const std::string& date, int limit);
// The day's records of every door, for the chart.
std::vector<Record> day_records(PgConnection& site, const std::string& date);

inline constexpr int kDoorPageRows = 100;
struct DoorPage {
  std::vector<Record> records;  // in time order
  std::size_t total = 0;        // the door's records that day
};
// One page (from 0) of a door's day.
DoorPage door_page(PgConnection& site, const std::string& station, const std::string& date,
                   int page);

// Today's HIGH readings of every door seen.
int high_readings(const std::vector<DoorDay>& doors);
