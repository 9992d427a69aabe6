#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "common/record.h"
#include "site_view/high_reads.h"
#include "site_view/site_links.h"

// What the site view reads from site_records, through the signed-in role's own connection,
// so row-level security decides which doors it sees. Dates are the records' dd-mm-yyyy text.

class PgConnection;

// One door's readings of a day; a door is its site's and its station's name together.
struct DoorDay {
  std::string station;
  std::array<int, 4> by_band{};  // by Band
  int total = 0;                 // every reading, whatever its status
  std::string last_time;         // of its latest reading, "HH:MM:SS"
  // When its latest row reached the site, on this host's clock: the age is worked out at
  // each page and event, so it stays true while nothing new comes.
  std::chrono::system_clock::time_point heard_at;
  std::string site;
};
// Whole seconds from heard_at to now, never below 0.
long heard_seconds(const DoorDay& door, std::chrono::system_clock::time_point now);

struct SiteRow {
  std::string station;
  Record record;
  std::string site;
};

// The Today page's two reads ($1 the day; $2 how many rows), prepared once per connection
// since every page and stream runs them; named so that the bench times these in psql. One
// site's newest rows take its name as $3.
inline constexpr const char* kDoorDaysSql =
    "SELECT site, station, status, count(*), max(\"time\"), "
    "extract(epoch FROM now()) - extract(epoch FROM max(received_at)) "
    "FROM site_records WHERE \"date\" = $1 GROUP BY site, station, status ORDER BY site, station";
#define MERIDAL_NEWEST_ROWS(site_filter)                                                \
  "SELECT site, station, employee_id, name, contact, temp, status, \"time\", \"date\" " \
  "FROM site_records WHERE \"date\" = $1 " site_filter                                  \
  "ORDER BY \"time\" DESC, received_at DESC, local_rowid DESC LIMIT $2"
inline constexpr const char* kNewestRowsSql = MERIDAL_NEWEST_ROWS("");
inline constexpr const char* kSiteNewestRowsSql = MERIDAL_NEWEST_ROWS("AND site = $3 ");
#undef MERIDAL_NEWEST_ROWS

// Every door with readings that day, by name.
std::vector<DoorDay> door_days(PgConnection& site, const std::string& date);
// The day's newest readings by their own date and time, newest first; of one site when
// picked is not empty.
std::vector<SiteRow> newest_rows(PgConnection& site, const std::string& date, int limit,
                                 const std::string& picked = "");
// The doors of the picked site; every door when none is picked.
std::vector<DoorDay> doors_of_site(const std::vector<DoorDay>& doors, const std::string& picked);
// The sites known: those given and the picked one, by name, each once.
std::vector<std::string> known_sites(std::vector<std::string> sites, const std::string& picked);
// The sites known: at head office each link's, and those with readings today. Every page asks,
// so today's rows are given kSiteNamesMostMs: past it (the table held by a long lock) the
// page goes on with the links' sites, and the log says so.
inline constexpr int kSiteNamesMostMs = 1000;
std::vector<std::string> site_names(PgConnection& site, const std::vector<SiteLink>& links);

// How many of the newest readings the Today page lists.
inline constexpr int kNewestRows = 50;
// Today as the Today page and its event stream show it, read at one moment.
struct TodayState {
  std::string date;  // dd-mm-yyyy in this host's time zone
  std::string zone;  // that zone, as host_time_zone_text gives it
  std::vector<DoorDay> doors;
  std::vector<SiteRow> newest;
  Unacknowledged alerts;           // the HIGH readings no one has dealt with yet
  std::vector<std::string> sites;  // every site known
  std::string picked;              // the site shown; empty: all
  std::vector<SiteLink> links;     // the shown sites' links to head office
};
// Of the picked site, or of all sites when picked is empty.
TodayState read_today(PgConnection& site, const std::string& picked = "");

// The day's records of every door (of the picked site when not empty), for the chart.
std::vector<Record> day_records(PgConnection& site, const std::string& date,
                                const std::string& picked = "");

inline constexpr int kDoorPageRows = 100;
struct DoorPage {
  std::vector<Record> records;  // newest first, by their own time
  std::size_t total = 0;        // the door's records that day
};
// One page (from 1) of a door's day; a door of the picked site, of any when it is empty.
DoorPage door_page(PgConnection& site, const std::string& station, const std::string& date,
                   int page, const std::string& picked = "");

// Today's HIGH readings of every door seen.
int high_readings(const std::vector<DoorDay>& doors);
