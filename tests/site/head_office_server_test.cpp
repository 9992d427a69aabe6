// Head office's one database of every site, by PostgreSQL's logical replication between
// clusters of their own: two sites' rows once each, an identity Update, a site manager's
// view, head office away while rows arrive, a site restored and its stations' re-send, and a
// slot lost past max_slot_wal_keep_size and made again.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>

#include <memory>
#include <set>
#include <string>

#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/head_office_sites.h"
#include "site/site_copy_check.h"
#include "site/site_rules_check.h"
#include "site/site_status.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

constexpr auto kBound = std::chrono::seconds(180);

// Built once for the process, on the first test's thread (its servers die with it).
struct Company {
  LogicalCluster north{"north"};
  LogicalCluster south{"south"};
  LogicalCluster office{"office"};
  Company() {
    set_up_site(north, "north");
    set_up_site(south, "south");
    set_up_head_office(office);
    subscribe(office, "north", north);
    subscribe(office, "south", south);
  }
};

Company& company() {
  static const std::unique_ptr<Company> made = std::make_unique<Company>();
  return *made;
}

long long at_office(const std::string& where) {
  return std::stoll(
      company().office.query("head_office", "SELECT count(*) FROM site_records WHERE " + where));
}

// Readings of door at a site, as a station writes them: rowids from..to-1 of the day.
void station_inserts(const LogicalCluster& site, const std::string& door, int from, int to,
                     const std::string& date) {
  PgConnection station(site.conninfo(door, "site") + " password=" + door + "-secret");
  station.execute(("INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, "
                   "status, \"time\", \"date\") SELECT i, 'GUEST', 'NAME', 'CONTACT', '36.6°C', "
                   "'NORMAL', '08:00:' || lpad((i % 60)::text, 2, '0') || '.' || i, '" +
                   date + "' FROM generate_series(" + std::to_string(from) + ", " +
                   std::to_string(to - 1) + ") i")
                      .c_str());
}

// Every row of door's day at head office once, as many as the site holds.
void expect_office_has_site_rows(const std::string& site_name, const LogicalCluster& site,
                                 const std::string& door, const std::string& date) {
  const std::string of_day = "station = '" + door + "' AND \"date\" = '" + date + "'";
  const long long at_site =
      std::stoll(site.query("site", "SELECT count(*) FROM site_records WHERE " + of_day));
  ASSERT_GT(at_site, 0);
  const std::string where = "site = '" + site_name + "' AND " + of_day;
  ASSERT_TRUE(eventually([&] { return at_office(where) == at_site; }, kBound))
      << at_office(where) << " of " << at_site << " rows at head office; its log:\n"
      << company().office.log_tail();
}

// Door's rows 1..north at north and 1..south at south, until head office holds them all.
void both_sites_write(const std::string& door, int north, int south, const std::string& date) {
  station_inserts(company().north, door, 1, north + 1, date);
  station_inserts(company().south, door, 1, south + 1, date);
  expect_office_has_site_rows("north", company().north, door, date);
  expect_office_has_site_rows("south", company().south, door, date);
}

std::string office_status(const std::string& site, const std::string& column) {
  return company().office.query(
      "head_office",
      "SELECT " + column + " FROM meridal_head_office_status() WHERE site = '" + site + "'");
}

TEST(HeadOffice, TwoSitesRowsArriveOnceEachAndTheirIdentityUpdatesFollow) {
  Company& c = company();
  // The same door, rowids and readings at both sites.
  both_sites_write("door1", 50, 50, "01-12-2026");

  PgConnection station(c.north.conninfo("door1", "site") + " password=door1-secret");
  station.execute(
      "UPDATE site_records SET employee_id = 'E-7', name = 'Ann', contact = '555', "
      "identity_at = now() WHERE local_rowid = 7 AND \"date\" = '01-12-2026'");
  ASSERT_TRUE(eventually([] { return at_office("name = 'Ann'") == 1; }, kBound));
  EXPECT_EQ(at_office("name = 'Ann' AND site = 'north' AND local_rowid = 7"), 1);
  EXPECT_EQ(at_office("\"date\" = '01-12-2026'"), 100);
  EXPECT_EQ(office_status("north", "apply_errors"), "0");
  // Head office reads the site over TLS.
  EXPECT_EQ(c.north.query("postgres",
                          "SELECT bool_and(s.ssl) FROM pg_stat_replication r "
                          "JOIN pg_stat_ssl s USING (pid)"),
            "t");
  // A station still writes only as its login, and only its site's name.
  EXPECT_THROW(station.execute("INSERT INTO site_records (local_rowid, \"time\", \"date\", site) "
                               "VALUES (900, '09:00:00', '01-12-2026', 'south')"),
               SiteError);
}

TEST(HeadOffice, ListenersHearWhichSiteChangedAndNothingMore) {
  Company& c = company();
  const std::unique_ptr<PGconn, decltype(&PQfinish)> listener(
      PQconnectdb(c.office.admin("head_office").c_str()), &PQfinish);
  ASSERT_EQ(PQstatus(listener.get()), CONNECTION_OK);
  PQclear(PQexec(listener.get(), "LISTEN meridal_site_records"));
  station_inserts(c.south, "door2", 1, 2, "02-12-2026");
  std::set<std::string> payloads;
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!payloads.count("south") && std::chrono::steady_clock::now() < end) {
    pollfd readable{PQsocket(listener.get()), POLLIN, 0};
    poll(&readable, 1, 1000);
    PQconsumeInput(listener.get());
    while (PGnotify* note = PQnotifies(listener.get())) {
      payloads.insert(note->extra);
      PQfreemem(note);
    }
  }
  EXPECT_TRUE(payloads.count("south"));
  for (const std::string& payload : payloads)
    EXPECT_TRUE(payload == "north" || payload == "south") << payload;
}

// A supervisor's acknowledgement at a site, as the site view stores it.
void acknowledge_at(const LogicalCluster& site, const std::string& door, const std::string& time,
                    const std::string& date) {
  site.execute("site",
               "INSERT INTO site_acknowledgements (station, \"date\", \"time\", temp, "
               "status, occurrence, acknowledged_by, note) VALUES ('" +
                   door + "', '" + date + "', '" + time +
                   "', '39.0°C', 'HIGH', 0, 'office', 'sent home')");
}

TEST(HeadOffice, AcknowledgementsOfHighReadingsArriveWithTheirSite) {
  Company& c = company();
  PgConnection station(c.south.conninfo("door2", "site") + " password=door2-secret");
  station.execute(
      "INSERT INTO site_records (local_rowid, temp, status, \"time\", \"date\") "
      "VALUES (1, '39.0°C', 'HIGH', '10:00:00', '08-12-2026')");
  acknowledge_at(c.south, "door2", "10:00:00", "08-12-2026");
  const auto acknowledged = [&] {
    return c.office.query("head_office",
                          "SELECT string_agg(site || ':' || note, ',') FROM "
                          "site_acknowledgements WHERE \"date\" = '08-12-2026'");
  };
  ASSERT_TRUE(eventually([&] { return acknowledged() == "south:sent home"; }, kBound))
      << acknowledged() << "; head office's log:\n"
      << c.office.log_tail();
  EXPECT_EQ(office_status("south", "apply_errors"), "0");
}

TEST(HeadOffice, ASiteManagerSeesOnlyTheirGroupsSites) {
  Company& c = company();
  both_sites_write("door2", 3, 5, "03-12-2026");
  c.office.execute("head_office", "CREATE ROLE north_sites NOLOGIN IN ROLE meridal_site_manager");
  c.office.execute("head_office",
                   "INSERT INTO head_office_site_groups (group_role, site) "
                   "VALUES ('north_sites', 'north')");
  c.office.execute("head_office",
                   "CREATE ROLE nora LOGIN PASSWORD 'nora-secret' IN ROLE north_sites");
  c.office.execute("head_office",
                   "CREATE ROLE hugo LOGIN PASSWORD 'hugo-secret' IN ROLE meridal_head_office");
  const auto sites_seen = [&](const std::string& login) {
    PgConnection reader(c.office.conninfo(login, "head_office") + " password=" + login + "-secret");
    return reader
        .query(
            "SELECT string_agg(site || ':' || n, ',' ORDER BY site) FROM (SELECT site, "
            "count(*) n FROM site_records WHERE \"date\" = '03-12-2026' GROUP BY site) s")
        .text(0, 0);
  };
  EXPECT_EQ(sites_seen("nora"), "north:3");
  EXPECT_EQ(sites_seen("hugo"), "north:3,south:5");
}

TEST(HeadOffice, RowsWrittenWhileHeadOfficeIsDownAllArriveWhenItIsBack) {
  Company& c = company();
  station_inserts(c.north, "door3", 1, 11, "04-12-2026");
  expect_office_has_site_rows("north", c.north, "door3", "04-12-2026");
  c.office.stop();
  station_inserts(c.north, "door3", 11, 311, "04-12-2026");
  // The site keeps the WAL for head office meanwhile (its sender ends soon after).
  EXPECT_TRUE(eventually(
      [&] {
        return c.north.query("site",
                             "SELECT wal_status || ':' || active FROM pg_replication_slots "
                             "WHERE slot_name = 'meridal_site_north'") == "reserved:false";
      },
      kBound));
  c.office.start();
  expect_office_has_site_rows("north", c.north, "door3", "04-12-2026");
  EXPECT_EQ(at_office("site = 'north' AND station = 'door3' AND \"date\" = '04-12-2026'"), 310);
  // Seen by the status command: both sites, the slot reserved, no errors.
  ASSERT_TRUE(eventually([] { return office_status("north", "receiving") == "t"; }, kBound));
  const std::string shown = c.office.run("head_office", {"/bin/bash", HEAD_OFFICE_STATUS});
  EXPECT_NE(shown.find("north"), std::string::npos) << shown;
  EXPECT_NE(shown.find("south"), std::string::npos) << shown;
  EXPECT_NE(shown.find("reserved"), std::string::npos) << shown;
  EXPECT_EQ(office_status("north", "site_error"), "");
  EXPECT_NE(office_status("north", "lag_seconds"), "");
}

TEST(HeadOffice, ItsSqlRunAgainChangesNothing) {
  Company& c = company();
  both_sites_write("door2", 2, 2, "07-12-2026");
  const auto picture = [&] {
    return c.office.query("head_office",
                          "SELECT (SELECT string_agg(version::text, ',' ORDER BY version) FROM "
                          "head_office_schema) || ' ' || (SELECT count(*) FROM site_records)");
  };
  const std::string before = picture();
  psql_file(c.office, "head_office", HEAD_OFFICE_SQL);
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(before.substr(0, 6), "1,2,3 ");
}

// A station forwarding to north with its file in a folder of its own.
class HeadOfficeStation : public ::testing::Test {
 protected:
  void SetUp() override { create_database(kDatabase); }
  static constexpr const char* kDatabase = "Mydatabase1.db";
  static constexpr int kHighReading = 3;
  static Record reading(int i) {
    return {kGuest,
            kNamePlaceholder,
            kContactPlaceholder,
            std::to_string(360 + i % 20) + "°C",
            i == kHighReading ? "HIGH" : "NORMAL",
            "09:" + std::to_string(10 + i / 50) + ":" + std::to_string(10 + i % 50),
            "05-12-2026"};
  }
  void insert_readings(int from, int to) {
    std::vector<Record> records;
    for (int i = from; i < to; ++i) records.push_back(reading(i));
    insert_records(kDatabase, records);
  }
  TempWorkDir dir_;
  Statuses statuses_;
};

TEST_F(HeadOfficeStation, ARestoredSiteAndItsStationsResendLeaveEveryRowOnceWithItsIdentity) {
  Company& c = company();
  const std::string admin = c.north.admin("site");
  insert_readings(0, 100);
  SiteForwarder forwarder(kDatabase, c.north.conninfo("door1", "site") + " password=door1-secret",
                          statuses_.sink());
  forwarder.start();
  ASSERT_TRUE(eventually([&] { return all_sent(statuses_.last()); }, kBound));
  const Record high = reading(kHighReading);
  c.north.execute("site",
                  "INSERT INTO site_acknowledgements (station, \"date\", \"time\", temp, "
                  "status, occurrence, acknowledged_by) VALUES ('door1', '" +
                      high.date + "', '" + high.time + "', '" + high.temp +
                      "', 'HIGH', 0, 'office')");
  servers_detail::PrivateDir folder("north-dump", false);
  const std::string dump = (folder / "site.dump").string();
  c.north.run("site", {std::string(servers_detail::kBin) + "pg_dump", "-Fc", "-f", dump});
  const std::optional<StoredRecord> fifth = record_by_rowid(kDatabase, 5);
  ASSERT_TRUE(fifth);
  ASSERT_TRUE(update_identity(kDatabase, *fifth, "E-5", "Dora", "555", SiteNote::InOutbox));
  insert_readings(100, 120);
  const std::string of_day = "site = 'north' AND station = 'door1' AND \"date\" = '05-12-2026'";
  ASSERT_TRUE(eventually(
      [&] { return at_office(of_day + " AND name = 'Dora'") == 1 && at_office(of_day) == 120; },
      kBound));

  c.north.run("site", {"/bin/bash", SITE_RESTORE, dump, "site"});
  ASSERT_EQ(c.north.query("site", "SELECT count(*) FROM site_records WHERE name = 'Dora'"), "0");
  // The next reading's round finds the site behind and sends what it lacks.
  insert_readings(120, 121);
  ASSERT_TRUE(eventually(
      [&] { return all_sent(statuses_.last()) && rows_at_site(admin) == rows_of_file(kDatabase); },
      kBound))
      << site_status_text(statuses_.last());
  ASSERT_TRUE(eventually(
      [&] { return at_office(of_day) == 121 && at_office(of_day + " AND name = 'Dora'") == 1; },
      kBound))
      << at_office(of_day) << " rows at head office; its log:\n"
      << c.office.log_tail();
  EXPECT_EQ(c.office.query("head_office",
                           "SELECT count(*) FROM (SELECT DISTINCT \"date\", \"time\", temp, "
                           "occurrence FROM site_records WHERE " +
                               of_day + ") d"),
            "121");
  EXPECT_EQ(office_status("north", "apply_errors"), "0");
  // The restored site's acknowledgement, sent again, is there once.
  EXPECT_EQ(c.office.query("head_office",
                           "SELECT count(*) FROM site_acknowledgements WHERE "
                           "site = 'north' AND \"date\" = '05-12-2026'"),
            "1");
  // Replication goes on from the restored site.
  insert_readings(121, 122);
  ASSERT_TRUE(eventually([&] { return at_office(of_day) == 122; }, kBound));
}

TEST(HeadOffice, ASlotLostPastItsWalLimitIsMadeAgainAndEveryRowArrivesOnce) {
  Company& c = company();
  station_inserts(c.south, "door3", 1, 21, "06-12-2026");
  expect_office_has_site_rows("south", c.south, "door3", "06-12-2026");
  c.office.execute("head_office", "ALTER SUBSCRIPTION meridal_site_south DISABLE");
  ASSERT_TRUE(eventually(
      [&] {
        return c.south.query("site",
                             "SELECT active FROM pg_replication_slots "
                             "WHERE slot_name = 'meridal_site_south'") == "f";
      },
      kBound));
  c.south.execute("postgres", "ALTER SYSTEM SET max_slot_wal_keep_size = '1MB'");
  c.south.query("postgres", "SELECT pg_reload_conf()");
  // Rows past the limit: several WAL segments, each finished; a checkpoint drops the slot.
  for (int segment = 0; segment < 4; ++segment) {
    station_inserts(c.south, "door3", 21 + segment * 500, 21 + (segment + 1) * 500, "06-12-2026");
    c.south.query("postgres", "SELECT pg_switch_wal()");
  }
  ASSERT_TRUE(eventually(
      [&] {
        c.south.query("postgres", "SELECT pg_switch_wal()");
        c.south.execute("postgres", "CHECKPOINT");
        return c.south.query("site",
                             "SELECT wal_status FROM pg_replication_slots "
                             "WHERE slot_name = 'meridal_site_south'") == "lost";
      },
      kBound));
  EXPECT_EQ(office_status("south", "slot_wal_status"), "lost");
  c.south.execute("postgres", "ALTER SYSTEM RESET max_slot_wal_keep_size");
  c.south.query("postgres", "SELECT pg_reload_conf()");

  subscribe(c.office, "south", c.south, true);
  expect_office_has_site_rows("south", c.south, "door3", "06-12-2026");
  EXPECT_EQ(at_office("site = 'south' AND station = 'door3' AND \"date\" = '06-12-2026'"), 2020);
  // Every other row of the site once, too.
  expect_office_has_site_rows("south", c.south, "door1", "01-12-2026");
  EXPECT_EQ(at_office("site = 'south' AND \"date\" = '01-12-2026'"), 50);
  station_inserts(c.south, "door3", 3000, 3001, "06-12-2026");
  expect_office_has_site_rows("south", c.south, "door3", "06-12-2026");
}

// The upkeep as its timer runs it, with retention_months set, in a database of cluster.
std::string upkeep(const LogicalCluster& cluster, const std::string& database, int months) {
  servers_detail::PrivateDir folder("upkeep-" + database, false);
  servers_detail::write_file(folder / "upkeep.conf",
                             "retention_months = " + std::to_string(months) + "\n", false);
  return cluster.run(database,
                     {"/usr/bin/env", "MERIDAL_UPKEEP_CONF=" + (folder / "upkeep.conf").string(),
                      "/bin/bash", MERIDAL_UPKEEP, database});
}

TEST(HeadOffice, RetentionDropsAMonthAtEachEndAndItsRowsDoNotComeBack) {
  Company& c = company();
  // A reading of 20 months ago in a month of its own at the site, and in head office's
  // partition for other dates; and one of today.
  const std::string old_day =
      c.north.query("site", "SELECT to_char(current_date - interval '20 months', 'DD-MM-YYYY')");
  const std::string today = c.north.query("site", "SELECT to_char(current_date, 'DD-MM-YYYY')");
  c.north.query("site",
                "SELECT meridal_make_month('site_records', meridal_month_of('" + old_day + "'))");
  station_inserts(c.north, "door2", 1, 11, old_day);
  station_inserts(c.north, "door2", 1, 4, today);
  expect_office_has_site_rows("north", c.north, "door2", old_day);
  expect_office_has_site_rows("north", c.north, "door2", today);
  const std::string sums =
      "SELECT string_agg(bucket || ':' || records || ':' || digest, ',') "
      "FROM site_digests WHERE station = 'door2'";
  const std::string sums_before = c.north.query("site", sums);
  const std::string old_rows = "site = 'north' AND \"date\" = '" + old_day + "'";

  const std::string at_site = upkeep(c.north, "site", 12);
  EXPECT_NE(at_site.find("dropped site_records_"), std::string::npos) << at_site;
  EXPECT_EQ(
      c.north.query("site", "SELECT count(*) FROM site_records WHERE \"date\" = '" + old_day + "'"),
      "0");
  // The stations keep the month: the sums they compare with stay as they were.
  EXPECT_EQ(c.north.query("site", sums), sums_before);
  // Head office keeps its own until its own upkeep.
  EXPECT_EQ(at_office(old_rows), 10);
  const std::string at_office_upkeep = upkeep(c.office, "head_office", 12);
  EXPECT_NE(at_office_upkeep.find("deleted 10 rows"), std::string::npos) << at_office_upkeep;
  EXPECT_EQ(at_office(old_rows), 0);
  EXPECT_EQ(at_office("site = 'north' AND station = 'door2' AND \"date\" = '" + today + "'"), 3);

  // A row of the month sent again is let go at the site, and a site that keeps longer
  // (south, no upkeep) has its old row let go at head office; replication goes on.
  station_inserts(c.north, "door2", 1, 2, old_day);
  EXPECT_EQ(
      c.north.query("site", "SELECT count(*) FROM site_records WHERE \"date\" = '" + old_day + "'"),
      "0");
  station_inserts(c.south, "door2", 1, 2, old_day);
  station_inserts(c.south, "door2", 100, 101, today);
  ASSERT_TRUE(eventually(
      [&] {
        return at_office("site = 'south' AND local_rowid = 100 AND \"date\" = '" + today + "'") ==
               1;
      },
      kBound));
  EXPECT_EQ(at_office("site = 'south' AND \"date\" = '" + old_day + "'"), 0);
  EXPECT_EQ(office_status("north", "apply_errors"), "0");
  EXPECT_EQ(office_status("south", "apply_errors"), "0");
  // Run again, the upkeep changes nothing more.
  EXPECT_EQ(upkeep(c.north, "site", 12).find("dropped"), std::string::npos);
}
}  // namespace
