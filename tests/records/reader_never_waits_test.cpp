// The reader never waits for the spool's writer, a slow disk or another program holding the
// spool: readings that come one after another are all listed, stored once and in order, none
// is lost to the input discard after a body reading, and the UI thread never waits
// meanwhile. Every sync of this program is slowed or counted (support/slow_sync).

#include <gtest/gtest.h>

#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records/records_test_support.h"
#include "records/reading_spool.h"
#include "support/listed_rows.h"
#include "support/lock_holder.h"
#include "support/pty_pair.h"
#include "support/slow_sync.h"

namespace {

using namespace records_test;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kReadRequest("\x55\xAA\x05\x01\x05", 5);
constexpr auto kReadingsApart = 1s;
constexpr int kReadings = 8;
// The longest the UI thread may go without handling its events.
constexpr std::chrono::duration<double, std::milli> kLongestUiWait = 100ms;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

std::string temperature_of(int k) { return QString::number(35.0 + 0.1 * k, 'f', 1).toStdString(); }

std::vector<QMessageBox*> visible_notices() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
  return boxes;
}

// What a run of readings saw.
struct ReadingsSeen {
  double longest_ui_wait_ms = 0;
  std::vector<double> written_ms, saved_ms;  // from each reading sent to its row's marks
  std::vector<std::string> notices;          // every notice's text, as it was last shown
  std::uint64_t syncs = 0;
};

class ReaderNeverWaits : public DashboardFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pump_until([&] { return !parts.reader.running(); }));
    build_dashboard();
    device = std::make_unique<PtyPair>();
    parts.reader.start(device->slave_path());
    ASSERT_EQ(device->receive(kReadRequest.size(), 3s), kReadRequest);
  }

  void TearDown() override {
    slow_sync::set_delay(0ms);
    device.reset();
    EXPECT_TRUE(pump_until([&] { return !parts.reader.running(); }));
    for (QMessageBox* box : visible_notices()) box->close();
    EXPECT_TRUE(pump_until([&] { return parts.spool.count() == 0; }, 30000))
        << "readings left waiting for the next test";
  }

  // Sends kReadings readings kReadingsApart, running the UI thread meanwhile, until every row
  // is saved; during(seconds since the first) runs at each turn of the loop.
  template <typename During>
  ReadingsSeen read_all(During during) {
    ReadingsSeen run;
    std::map<std::string, Clock::time_point> sent;
    std::map<std::string, bool> written, saved;
    const std::uint64_t syncs_before = slow_sync::count();
    const auto first = Clock::now();
    auto next_send = first;
    int count = 0;
    auto turn_began = Clock::now();
    const bool done = pump_until(
        [&] {
          const auto now = Clock::now();
          run.longest_ui_wait_ms = std::max(run.longest_ui_wait_ms, ms_between(turn_began, now));
          during(std::chrono::duration<double>(now - first).count());
          if (count < kReadings && now >= next_send) {
            const std::string temperature = temperature_of(++count);
            sent[temperature + "°C"] = now;
            device->send("T body 1 " + temperature + " weak 0\r\n");
            next_send += kReadingsApart;
          }
          for (int row = 0; row < model().rowCount(); ++row) {
            const TableRow& r = model().row_at(row);
            const auto when = sent.find(r.stored.record.temp);
            if (when == sent.end()) continue;
            if (r.written && !written[when->first]) {
              written[when->first] = true;
              run.written_ms.push_back(ms_between(when->second, now));
            }
            if (r.saved && !saved[when->first]) {
              saved[when->first] = true;
              run.saved_ms.push_back(ms_between(when->second, now));
            }
          }
          for (QMessageBox* box : visible_notices())
            if (std::find(run.notices.begin(), run.notices.end(), box->text().toStdString()) ==
                run.notices.end())
              run.notices.push_back(box->text().toStdString());
          turn_began = Clock::now();
          return count == kReadings && static_cast<int>(saved.size()) == kReadings;
        },
        60000);
    run.syncs = slow_sync::count() - syncs_before;
    EXPECT_TRUE(done) << saved.size() << " of " << count << " readings saved";
    return run;
  }

  // Every reading once in the file, in the order sent, and listed once.
  void expect_every_reading_stored_in_order() {
    std::vector<std::string> temps;
    for (const StoredRecord& r : all_stored()) temps.push_back(r.record.temp);
    std::vector<std::string> expected;
    for (int k = 1; k <= kReadings; ++k) expected.push_back(temperature_of(k) + "°C");
    EXPECT_EQ(temps, expected);
    EXPECT_EQ(model().rowCount(), kReadings);
    EXPECT_EQ(listed_rows::compare_with_file(model(), all_stored()), "");
  }

  static void expect_none_dropped(const ReadingsSeen& run) {
    for (const std::string& text : run.notices)
      EXPECT_EQ(text.find("could not be taken"), std::string::npos) << text;
  }

  static std::string median_and_max(std::vector<double> ms) {
    if (ms.empty()) return "none";
    std::sort(ms.begin(), ms.end());
    return std::to_string(static_cast<int>(ms[ms.size() / 2])) + " ms median, " +
           std::to_string(static_cast<int>(ms.back())) + " ms max";
  }

  std::unique_ptr<PtyPair> device;
};

TEST_F(ReaderNeverWaits, WithEverySyncDelayed100msReadingsASecondApartAreAllStoredInOrder) {
  slow_sync::set_delay(100ms);
  const ReadingsSeen run = read_all([](double) {});
  expect_every_reading_stored_in_order();
  expect_none_dropped(run);
  EXPECT_LT(run.longest_ui_wait_ms, kLongestUiWait.count());
  std::cout << "every sync 100 ms late, " << kReadings
            << " readings 1 s apart: " << static_cast<double>(run.syncs) / kReadings
            << " syncs a reading; line to written on the disk " << median_and_max(run.written_ms)
            << "; line to database " << median_and_max(run.saved_ms)
            << "; UI thread's longest wait " << run.longest_ui_wait_ms << " ms\n";
}

TEST_F(ReaderNeverWaits, WhileAnotherProgramHoldsBothFilesNoReadingIsLostAndTheWindowNeverWaits) {
  constexpr double kHeldFor = 6.5;  // seconds, past the engine's 5 s wait for a lock
  LockHolder spool_held(spool_path(kFile));
  LockHolder database_held(kFile);
  ASSERT_TRUE(spool_held.holding() && database_held.holding());
  const ReadingsSeen run = read_all([&](double seconds) {
    if (seconds < kHeldFor) return;
    spool_held.release();
    database_held.release();
  });
  expect_every_reading_stored_in_order();
  expect_none_dropped(run);
  EXPECT_LT(run.longest_ui_wait_ms, kLongestUiWait.count());
  // The operator was told while the spool took nothing, naming the lock.
  ASSERT_FALSE(run.notices.empty());
  EXPECT_NE(run.notices[0].find("database is locked"), std::string::npos) << run.notices[0];
  std::cout << "spool and database held " << kHeldFor << " s by another program, " << kReadings
            << " readings 1 s apart: line to written on the disk " << median_and_max(run.written_ms)
            << "; UI thread's longest wait " << run.longest_ui_wait_ms << " ms\n";
}

}  // namespace
