// The site's SQL run on a site made and filled by the first released version of it: the site
// is brought up to date in place, every row kept, and a second run changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/site_rules_check.h"
#include "site/site_server.h"
#include "support/temp_dir.h"

using namespace site_test;

namespace {

std::string psql_file(const char* file, const std::string& variables = "") {
  return "psql -q -v ON_ERROR_STOP=1 " + variables + " -d '" + server().admin() + "' -f " + file;
}
const std::string kSiteName = "-v site_name=test_site";

// The site's rows, and the state of its schema, as one text.
std::string site_picture() {
  PgConnection admin(server().admin());
  std::string picture;
  const PgResult rows = admin.query(
      "SELECT string_agg(concat_ws('|', station, local_rowid, employee_id, name, contact, temp, "
      "status, \"time\", \"date\", received_at), E'\\n' ORDER BY station, local_rowid) "
      "FROM site_records");
  return rows.text(0, 0);
}

TEST(SiteUpgrade, TheFirstVersionsSiteIsBroughtUpToDateKeepingEveryRow) {
  Server& s = server();
  if (s.host.empty() || s.admin_password.empty())
    GTEST_SKIP() << "needs a server: run under tests/site/with_site_server.sh (pg_virtualenv)";
  {
    PgConnection admin(s.admin("postgres"));
    admin.execute("CREATE DATABASE site");
  }
  ASSERT_EQ(std::system(psql_file(SITE_SERVER_LANDED_SQL).c_str()), 0);
  {
    PgConnection admin(s.admin());
    admin.execute("CREATE ROLE door1 LOGIN PASSWORD 'door1-secret' IN ROLE meridal_station");
    admin.execute("CREATE ROLE door2 LOGIN PASSWORD 'door2-secret' IN ROLE meridal_station");
  }
  // Filled as the first version's stations filled it.
  for (const char* door : {"door1", "door2"}) {
    PgConnection station(s.conninfo(door) + " password=" + door + "-secret");
    station.execute(
        "INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "
        "\"time\", \"date\") SELECT i, 'GUEST', 'name', 'contact', '36.5°C', 'NORMAL', "
        "'08:00:' || lpad((i % 60)::text, 2, '0'), '16-12-2026' FROM generate_series(1, 50) i");
  }
  // An administrator had put pg_trgm in a schema of its own, off the search path.
  {
    PgConnection admin(s.admin());
    admin.execute("CREATE SCHEMA extensions");
    admin.execute("CREATE EXTENSION pg_trgm SCHEMA extensions");
  }
  const std::string before = site_picture();
  // Without the site's name the upgrade is refused whole.
  ASSERT_NE(std::system(psql_file(SITE_SERVER_SQL).c_str()), 0);
  PgConnection admin(s.admin());
  EXPECT_EQ(admin.query("SELECT to_regclass('site_schema') IS NULL").text(0, 0), "t");
  ASSERT_EQ(std::system(psql_file(SITE_SERVER_SQL, kSiteName).c_str()), 0);
  EXPECT_EQ(site_picture(), before);
  EXPECT_EQ(admin.query("SELECT string_agg(version::text, ',' ORDER BY version) FROM site_schema")
                .text(0, 0),
            "1,2,3,4,5,6,7,8,9");
  // Every row is the site's, the whole old row is sent with a change, and head office's
  // publication holds the records and their acknowledgements.
  EXPECT_EQ(count_at_site("site = 'test_site'"), 100);
  EXPECT_EQ(admin
                .query("SELECT string_agg(relreplident::text, ',' ORDER BY relname) FROM pg_class "
                       "WHERE relname IN ('site_records', 'site_acknowledgements')")
                .text(0, 0),
            "f,f");
  // The rows now sit in monthly partitions, each of which sends the whole old row too.
  EXPECT_EQ(admin.query("SELECT relkind FROM pg_class WHERE relname = 'site_records'").text(0, 0),
            "p");
  EXPECT_EQ(admin
                .query("SELECT count(*) FILTER (WHERE c.relreplident <> 'f') || ' of ' || "
                       "count(*) FROM pg_inherits i JOIN pg_class c ON c.oid = i.inhrelid "
                       "WHERE i.inhparent = 'site_records'::regclass")
                .text(0, 0)
                .substr(0, 5),
            "0 of ");
  EXPECT_EQ(admin
                .query("SELECT string_agg(tablename, ',' ORDER BY tablename) FROM "
                       "pg_publication_tables WHERE pubname = 'meridal_head_office'")
                .text(0, 0),
            "site_acknowledgements,site_records");
  EXPECT_EQ(admin
                .query("SELECT column_default FROM information_schema.columns WHERE "
                       "table_name = 'site_acknowledgements' AND column_name = 'site'")
                .text(0, 0),
            "'test_site'::text");
  // The search's trigram indexes, one for each column it searches.
  EXPECT_EQ(
      admin
          .query("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes "
                 "WHERE tablename = 'site_records' AND indexdef LIKE '%extensions.gin_trgm_ops%'")
          .text(0, 0),
      "site_records_contact_trgm,site_records_employee_id_trgm,site_records_name_trgm");
  // Run again, with its name or without: nothing changes; another name is refused.
  ASSERT_EQ(std::system(psql_file(SITE_SERVER_SQL).c_str()), 0);
  ASSERT_EQ(std::system(psql_file(SITE_SERVER_SQL, kSiteName).c_str()), 0);
  ASSERT_NE(std::system(psql_file(SITE_SERVER_SQL, "-v site_name=elsewhere").c_str()), 0);
  EXPECT_EQ(site_picture(), before);
  EXPECT_EQ(admin.query("SELECT count(*) FROM site_schema").text(0, 0), "9");

  // The station's rules of today hold on the upgraded site, and a station still forwards.
  setenv("PGPASSWORD", "door2-secret", 1);
  expect_stations_write_only_as_their_login(s);
  unsetenv("PGPASSWORD");
  TempWorkDir dir;
  create_database("Mydatabase1.db");
  insert_record("Mydatabase1.db",
                {"E-1", "Ann", "555", "36.6°C", "NORMAL", "09:00:00", "17-12-2026"});
  setenv("PGPASSWORD", "door1-secret", 1);
  SiteForwarder forwarder("Mydatabase1.db", s.conninfo("door1"), {});
  forwarder.start();
  ASSERT_TRUE(eventually(
      [] { return count_at_site("station = 'door1' AND \"date\" = '17-12-2026'") == 1; }));
}

}  // namespace
