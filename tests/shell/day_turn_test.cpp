// Midnight at a running station, by a clock put in the place of the wall clock: the table
// becomes the new day's, the tiles go on counting the run, and every reading keeps its date.
#include "shell/day_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "common/date_time_text.h"
#include "records/records_test_support.h"
#include "records/store.h"
#include "support/pty_pair.h"

namespace {

using namespace records_test;
using namespace std::chrono_literals;

const std::string kReadRequest("\x55\xAA\x05\x01\x05", 5);

// A second before a midnight until the test lets midnight pass, then the seconds after it
// at the real pace.
std::time_t midnight = 0;
std::atomic<bool> past_midnight{false};
std::chrono::steady_clock::time_point passed_at;

std::time_t test_clock() {
  if (!past_midnight) return midnight - 1;
  return midnight + std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::steady_clock::now() - passed_at)
                        .count();
}

class Midnight : public DashboardFixture {
 protected:
  static void SetUpTestSuite() {
    midnight = next_midnight(std::time(nullptr));
    use_wall_clock(test_clock);
  }
  static void TearDownTestSuite() { use_wall_clock(nullptr); }

  void TearDown() override {
    device.close_master();
    EXPECT_TRUE(pump_until([&] { return !parts.reader.running(); }));
    EXPECT_TRUE(pump_until([&] { return parts.spool.count() == 0; }, 30000));
  }

  // Sends one reading and waits for its row, saved.
  void read(const std::string& temperature) {
    const int before = model().rowCount();
    device.send("T body 1 " + temperature + " weak 0\r\n");
    ASSERT_TRUE(
        pump_until([&] { return model().rowCount() == before + 1 && all_rows_saved(); }, 10000))
        << "no saved row for " << temperature;
  }

  QString tile(ValueTile which) { return parts.dashboard.value_tiles[int(which)]->text(); }

  PtyPair device;
};

TEST_F(Midnight, TheTableBecomesTheNewDaysAndTheTilesGoOnCountingTheRun) {
  const std::string day_before = date_text(midnight - 1);
  const std::string new_day = date_text(midnight);
  insert_record(kFile, {"E1", "Ann", "555", "36.5°C", "NORMAL", "21:00:00", day_before});
  build_dashboard();
  ASSERT_EQ(model().rowCount(), 1) << "the day before's record is listed while it is today";
  DayTurn turn(parts.dashboard);
  turn.start();
  parts.reader.start(device.slave_path());
  ASSERT_EQ(device.receive(kReadRequest.size(), 3s), kReadRequest);
  read("36.6");
  ASSERT_EQ(model().row_at(0).stored.record.date, day_before);

  passed_at = std::chrono::steady_clock::now();
  past_midnight = true;
  EXPECT_TRUE(pump_until([&] { return model().rowCount() == 0; }, 10000))
      << "the day before's rows left the table";
  EXPECT_EQ(tile(ValueTile::TotalReading), "1") << "the tiles count the run";
  EXPECT_EQ(tile(ValueTile::Normal), "1");

  read("36.7");
  ASSERT_EQ(model().rowCount(), 1);
  EXPECT_EQ(model().row_at(0).stored.record.date, new_day);
  EXPECT_EQ(tile(ValueTile::TotalReading), "2");
  std::vector<std::string> dates;
  for (const StoredRecord& stored : all_stored()) dates.push_back(stored.record.date);
  EXPECT_EQ(dates, (std::vector<std::string>{day_before, day_before, new_day}));
}

}  // namespace
