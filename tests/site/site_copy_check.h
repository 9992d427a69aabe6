#pragma once
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/store.h"
#include "site/forwarder/site_forwarder.h"
#include "site/pg_connection.h"
#include "site/site_server.h"
#include "support/temp_dir.h"

// What the site forwarder tests read: the statuses a forwarder told, and the site's rows of a
// station beside the file's, to compare row by row.
namespace site_test {

struct Statuses {
  std::mutex mutex;
  std::vector<SiteStatus> seen;
  SiteStatusSink sink() {
    return [this](const SiteStatus& s) {
      const std::lock_guard lock(mutex);
      seen.push_back(s);
    };
  }
  SiteStatus last() {
    const std::lock_guard lock(mutex);
    return seen.empty() ? SiteStatus{} : seen.back();
  }
  bool any(const std::function<bool(const SiteStatus&)>& match) {
    const std::lock_guard lock(mutex);
    return std::any_of(seen.begin(), seen.end(), match);
  }
};

// The last comparison matched and nothing waits: "Site: all records sent".
inline bool all_sent(const SiteStatus& s) {
  return s.checked && s.waiting == 0 && s.updates == 0 && s.passed_over == 0 && s.problem.empty();
}

using Rows = std::vector<std::vector<std::string>>;

// The rows the site holds of login as still at the station, in local rowid order.
inline Rows rows_at_site(const std::string& admin_conninfo, const std::string& login = "door1") {
  PgConnection admin(admin_conninfo);
  const PgResult result = admin.query(
      "SELECT local_rowid, employee_id, name, contact, temp, status, \"time\", \"date\" "
      "FROM site_records WHERE station = $1 AND at_station ORDER BY local_rowid",
      {login});
  Rows rows;
  for (int r = 0; r < result.rows(); ++r) {
    rows.emplace_back();
    for (int c = 0; c < result.columns(); ++c) rows.back().push_back(result.text(r, c));
  }
  return rows;
}

inline Rows rows_of_file(const std::string& database = "Mydatabase1.db") {
  Rows rows;
  all_records(database, [&](const StoredRecord& s) {
    const Record& r = s.record;
    rows.push_back({std::to_string(s.rowid), r.employee_id, r.name, r.contact, r.temp, r.status,
                    r.time, r.date});
  });
  return rows;
}

// A test in a folder of its own with a new Mydatabase1.db, against an empty site whose logins
// are all free.
class SiteStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_site();
    if (IsSkipped() || HasFatalFailure()) return;
    empty_site();
    create_database("Mydatabase1.db");
  }
  TempWorkDir dir_;
  Statuses statuses_;
};

}  // namespace site_test
