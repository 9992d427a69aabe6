#pragma once
#include <gtest/gtest.h>

#include "site/pg_connection.h"
#include "site/site_server.h"

namespace site_test {

// A station writes only as its login, and corrects only the identity of its own rows and
// where they are in its file: a SET ROLE into the group forges no station, and temp, status
// and received_at stay.
inline void expect_stations_write_only_as_their_login(const Server& s) {
  PgConnection door2(s.conninfo("door2"));
  door2.execute("SET ROLE meridal_station");
  door2.execute(
      "INSERT INTO site_records (local_rowid, \"time\", \"date\") "
      "VALUES (4242, '08:42:42', '16-12-2026')");
  EXPECT_THROW(door2.execute("INSERT INTO site_records (station, local_rowid, \"time\", \"date\") "
                             "VALUES ('meridal_station', 4243, '08:42:43', '16-12-2026')"),
               SiteError);
  door2.execute("RESET ROLE");
  PgConnection admin(s.admin());
  EXPECT_EQ(admin.query("SELECT station FROM site_records WHERE local_rowid = 4242").text(0, 0),
            "door2");
  EXPECT_EQ(
      admin.query("SELECT count(*) FROM site_records WHERE station = 'meridal_station'").text(0, 0),
      "0");
  for (const char* column : {"temp = '42.0°C'", "received_at = now() - interval '1 day'",
                             "status = 'HIGH'", "station = 'door2'", "\"date\" = '01-01-2026'"}) {
    const std::string update =
        std::string("UPDATE site_records SET ") + column + " WHERE local_rowid = 4242";
    EXPECT_THROW(door2.execute(update.c_str()), SiteError) << column;
  }
  EXPECT_EQ(door2.execute("UPDATE site_records SET employee_id = 'E', name = 'N', contact = 'C' "
                          "WHERE local_rowid = 4242"),
            1u);
}

}  // namespace site_test
