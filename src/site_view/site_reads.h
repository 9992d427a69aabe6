#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/record.h"
#include "site_view/high_reads.h"

// What the site view reads from site_records, through the signed-in role's own connection,
// so row-level security decides which doors it sees. Dates are the records' dd-mm-yyyy text.

class PgConnection;

// One door's readings of a day.
struct DoorDay {
  std::string station;
  std::array<int, 4> by_band{};  // by Band
  int total = 0;                 // every reading, whatever its status
  std::string last_time;         // of its latest reading, "HH:MM:SS"
  // When its latest row reached the site, on this host's clock: the age is worked out at
  // each page and event, so it stays true while nothing new comes.
  std::chrono::system_clock::time_point heard_at;
};
// Whole seconds from heard_at to now, never below 0.
long heard_seconds(const DoorDay& door, std::chrono::system_clock::time_point now);

struct SiteRow {
  std::string station;
  Record record;
};

// The Today page's two reads ($1 the day; $2 how many rows), prepared once per connection
// since every page and stream runs them; named so that the bench times these in psql.
inline constexpr const char* kDoorDaysSql =
    "SELECT station, status, count(*), max(\"time\"), "
    "extract(epoch FROM now()) - extract(epoch FROM max(received_at)) "
    "FROM site_records WHERE \"date\" = $1 GROUP BY station, status ORDER BY station";
inline constexpr const char* kNewestRowsSql =
    "SELECT station, employee_id, name, contact, temp, status, \"time\", \"date\" "
    "FROM site_records WHERE \"date\" = $1 "
    "ORDER BY \"time\" DESC, received_at DESC, local_rowid DESC LIMIT $2";

// Every door with readings that day, by name.
std::vector<DoorDay> door_days(PgConnection& site, const std::string& date);
// The day's newest readings by their own date and time, newest first.
std::vector<SiteRow> newest_rows(PgConnection& site, const std::string& date, int limit);

// How many of the newest readings the Today page lists.
inline constexpr int kNewestRows = 50;
// Today as the Today page and its event stream show it, read at one moment.
struct TodayState {
  std::string date;  // dd-mm-yyyy in this host's time zone
  std::string zone;  // that zone, as host_time_zone_text gives it
  std::vector<DoorDay> doors;
  std::vector<SiteRow> newest;
  Unacknowledged alerts;  // the HIGH readings no one has dealt with yet
};
TodayState read_today(PgConnection& site);

// The day's records of every door, for the chart.
std::vector<Record> day_records(PgConnection& site, const std::string& date);

inline constexpr int kDoorPageRows = 100;
struct DoorPage {
  std::vector<Record> records;  // newest first, by their own time
  std::size_t total = 0;        // the door's records that day
};
// One page (from 1) of a door's day.
DoorPage door_page(PgConnection& site, const std::string& station, const std::string& date,
                   int page);

// Today's HIGH readings of every door seen.
int high_readings(const std::vector<DoorDay>& doors);
