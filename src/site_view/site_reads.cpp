#include "site_view/site_reads.h"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "common/date_time_text.h"
#include "history/day_chart_data.h"
#include "site/pg_connection.h"
#include "site_view/bounded_read.h"
#include "site_view/host_time_zone.h"
#include "site_view/view_log.h"

namespace {

// Ages beyond this (in seconds, some 31 years) are shown as this, within the clock's range.
constexpr double kLongestAge = 1e9;

// first is the column of employee_id; name, contact, temp, status, time and date must follow it in
// that order.
Record record_at(const PgResult& rows, int r, int first) {
  return {rows.text(r, first),     rows.text(r, first + 1), rows.text(r, first + 2),
          rows.text(r, first + 3), rows.text(r, first + 4), rows.text(r, first + 5),
          rows.text(r, first + 6)};
}

}  // namespace

std::vector<DoorDay> door_days(PgConnection& site, const std::string& date) {
  // The age by the database's clock, so the host's own clock need not agree with it; as
  // epochs, since a door may set received_at to ±infinity, which timestamps cannot subtract.
  const PgResult rows = site.query_prepared("door_days", kDoorDaysSql, {date});
  const auto read_at = std::chrono::system_clock::now();
  const auto heard_at = [&](int r) {
    const double age = std::clamp(std::stod(rows.text(r, 5)), -kLongestAge, kLongestAge);
    return read_at - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                         std::chrono::duration<double>(age));
  };
  std::vector<DoorDay> doors;
  for (int r = 0; r < rows.rows(); ++r) {
    if (doors.empty() || doors.back().site != rows.text(r, 0) ||
        doors.back().station != rows.text(r, 1)) {
      doors.push_back({});
      doors.back().site = rows.text(r, 0);
      doors.back().station = rows.text(r, 1);
      doors.back().heard_at = heard_at(r);
    }
    DoorDay& door = doors.back();
    const int count = std::stoi(rows.text(r, 3));
    if (const auto band = band_named(rows.text(r, 2)))
      door.by_band[static_cast<std::size_t>(*band)] += count;
    door.total += count;
    door.last_time = std::max(door.last_time, rows.text(r, 4));
    door.heard_at = std::max(door.heard_at, heard_at(r));
  }
  return doors;
}

long heard_seconds(const DoorDay& door, std::chrono::system_clock::time_point now) {
  return std::max<long>(0, std::chrono::floor<std::chrono::seconds>(now - door.heard_at).count());
}

std::vector<SiteRow> newest_rows(PgConnection& site, const std::string& date, int limit,
                                 const std::string& picked) {
  const PgResult rows = picked.empty() ? site.query_prepared("newest_rows", kNewestRowsSql,
                                                             {date, std::to_string(limit)})
                                       : site.query_prepared("site_newest_rows", kSiteNewestRowsSql,
                                                             {date, std::to_string(limit), picked});
  std::vector<SiteRow> newest;
  for (int r = 0; r < rows.rows(); ++r)
    newest.push_back({rows.text(r, 1), record_at(rows, r, 2), rows.text(r, 0)});
  return newest;
}

std::vector<DoorDay> doors_of_site(const std::vector<DoorDay>& doors, const std::string& picked) {
  if (picked.empty()) return doors;
  std::vector<DoorDay> kept;
  std::copy_if(doors.begin(), doors.end(), std::back_inserter(kept),
               [&](const DoorDay& door) { return door.site == picked; });
  return kept;
}

std::vector<std::string> known_sites(std::vector<std::string> sites, const std::string& picked) {
  if (!picked.empty()) sites.push_back(picked);
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}

std::vector<std::string> site_names(PgConnection& site, const std::vector<SiteLink>& links) {
  std::vector<std::string> names;
  for (const SiteLink& link : links) names.push_back(link.site);
  const auto rows = bounded_read(site, kSiteNamesMostMs, [&] {
    return site.query("SELECT DISTINCT site FROM site_records WHERE \"date\" = $1", {today_text()});
  });
  if (!rows)
    view_log(
        "the sites of today's readings could not be read in time; the pages list the links' sites only");
  for (int r = 0; rows && r < rows->rows(); ++r) names.push_back(rows->text(r, 0));
  return known_sites(std::move(names), "");
}

TodayState read_today(PgConnection& site, const std::string& picked) {
  const std::time_t now = std::time(nullptr);
  TodayState today{date_text(now), host_time_zone_text(now), {}, {}, {}, {}, picked, {}};
  today.doors = doors_of_site(door_days(site, today.date), picked);
  today.newest = newest_rows(site, today.date, kNewestRows, picked);
  today.alerts = unacknowledged_high(site, today.date, picked);
  std::vector<SiteLink> links = site_links(site);
  today.sites = known_sites(site_names(site, links), picked);
  for (SiteLink& link : links)
    if (picked.empty() || link.site == picked) today.links.push_back(std::move(link));
  return today;
}

std::vector<Record> day_records(PgConnection& site, const std::string& date,
                                const std::string& picked) {
  const PgResult rows = site.query(
      "SELECT employee_id, name, contact, temp, status, \"time\", \"date\" "
      "FROM site_records WHERE \"date\" = $1 AND ($2 = '' OR site = $2)",
      {date, picked});
  std::vector<Record> records;
  records.reserve(static_cast<std::size_t>(rows.rows()));
  for (int r = 0; r < rows.rows(); ++r) records.push_back(record_at(rows, r, 0));
  return records;
}

DoorPage door_page(PgConnection& site, const std::string& station, const std::string& date,
                   int page, const std::string& picked) {
  DoorPage result;
  result.total = std::stoull(site.query("SELECT count(*) FROM site_records WHERE station = $1 "
                                        "AND \"date\" = $2 AND ($3 = '' OR site = $3)",
                                        {station, date, picked})
                                 .text(0, 0));
  const PgResult rows = site.query(
      "SELECT employee_id, name, contact, temp, status, \"time\", \"date\" "
      "FROM site_records WHERE station = $1 AND \"date\" = $2 AND ($5 = '' OR site = $5) "
      "ORDER BY \"time\" DESC, received_at DESC, local_rowid DESC LIMIT $3 OFFSET $4",
      {station, date, std::to_string(kDoorPageRows), std::to_string((page - 1) * kDoorPageRows),
       picked});
  for (int r = 0; r < rows.rows(); ++r) result.records.push_back(record_at(rows, r, 0));
  return result;
}

int high_readings(const std::vector<DoorDay>& doors) {
  int high = 0;
  for (const DoorDay& door : doors) high += door.by_band[static_cast<std::size_t>(Band::High)];
  return high;
}
