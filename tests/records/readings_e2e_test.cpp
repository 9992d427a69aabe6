// Body readings from the device simulator over a pty, through the reader thread, into the
// database file and onto the dashboard.

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QTextDocumentFragment>
#include <QScrollBar>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/date_time_text.h"
#include "device_link/reader/reader.h"
#include "records/records_test_support.h"
#include "shell/widget_screen.h"
#include "support/sim_process.h"

namespace {

using namespace records_test;

// The doubled backslashes put the escapes for carriage return and line feed into the script as
// text for the simulator; the last newline is a real one and ends the script line.
std::string send_reading(int number, const std::string& temperature) {
  return "send T body " + std::to_string(number) + " " + temperature + " weak 0\\r\\n\n";
}

class ReadingsEndToEnd : public DashboardFixture {
 protected:
  void TearDown() override {
    // The simulator's end fails the port; the reader then ends before the dashboard goes.
    simulator.reset();
    EXPECT_TRUE(pump_until([&] { return !parts.reader.running(); }, 10000));
    // Delivers what the reader queued for the UI thread before it ended, while the dashboard still
    // exists.
    QCoreApplication::processEvents();
    // The notices are top-level windows, so one left open would be counted by the next test in
    // this process.
    for (QMessageBox* box : unsaved_notices()) box->close();
  }

  // Starts the simulator on the script (run once the station has asked for its settings)
  // and a reader on its port.
  void connect_device(const std::string& script) {
    // The script is complete on disk before the simulator is started with it.
    std::ofstream("device.script") << "wait 5\n" << script;
    simulator = std::make_unique<SimProcess>(std::vector<std::string>{"--script", "device.script"});
    parts.reader.start(simulator->port());
  }

  // Listing comes before saving, so a true result says nothing about the database; tests wait for
  // all_rows_saved() as well.
  bool rows_listed(int count, int timeout_ms = 10000) {
    return pump_until([&] { return model().rowCount() >= count; }, timeout_ms);
  }

  // The fixture's catcher acknowledges only modal boxes, so the notice about unsaved readings
  // stays up and can be found here.
  static std::vector<QMessageBox*> unsaved_notices() {
    std::vector<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
    return boxes;
  }

  QString tile(ValueTile which) {
    // The enum's value is the index into the tiles.
    return parts.dashboard.value_tiles[static_cast<int>(which)]->text();
  }

  std::unique_ptr<SimProcess> simulator;
};

TEST_F(ReadingsEndToEnd, ReadingsAreRecordedAndListedOnTopWithTheirStylesAndTotals) {
  // Today's records of an earlier run, more than a screenful, with the view scrolled down.
  const Record earlier{"E7", "Kim", "123", "36.6°C", "NORMAL", "00:00:01", today_text()};
  constexpr int kEarlier = 12;
  for (int i = 0; i < kEarlier; ++i) insert_record(kFile, earlier);
  build_dashboard();
  QScrollBar* scroll_bar = parts.dashboard.record_table->verticalScrollBar();
  ASSERT_TRUE(pump_until([&] {
    parts.dashboard.record_table->scrollToBottom();
    return scroll_bar->value() > 0;
  }));
  connect_device(send_reading(1, "35.1") + "sleep 300\n" + send_reading(2, "36.0") + "sleep 300\n" +
                 send_reading(3, "37.3") + "sleep 300\n" + send_reading(4, "38.21"));
  ASSERT_TRUE(rows_listed(kEarlier + 4));
  ASSERT_TRUE(pump_until([&] { return all_rows_saved(); }));

  const struct {
    std::string temp, status, background, foreground;
  } listed[] = {
      {"38.2°C", "HIGH", "#ff0000", "white"},
      {"37.3°C", "SLIGHT", "#fffc00", ""},
      {"36.0°C", "NORMAL", "#58ff42", ""},
      {"35.1°C", "LOW", "#ff7ff4", ""},
  };
  const auto stored = all_stored();
  ASSERT_EQ(stored.size(), kEarlier + 4u);
  for (int row = 0; row < 4; ++row) {
    SCOPED_TRACE(row);
    const TableRow& shown = model().row_at(row);
    const StoredRecord& in_file = stored[static_cast<std::size_t>(kEarlier + 3 - row)];
    EXPECT_TRUE(shown.saved);
    EXPECT_EQ(shown.stored, in_file);
    EXPECT_EQ(in_file.record.temp, listed[row].temp);
    EXPECT_EQ(in_file.record.status, listed[row].status);
    EXPECT_EQ(identity_of(in_file.record), kPlaceholders);
    EXPECT_EQ(shown.style.background, listed[row].background);
    EXPECT_EQ(shown.style.foreground, listed[row].foreground);
  }
  // Today's earlier records stay below, in store order, without a style; the view is on top.
  for (int i = 0; i < kEarlier; ++i) {
    EXPECT_EQ(model().row_at(4 + i).stored, stored[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(model().row_at(4 + i).style.background.empty());
  }
  EXPECT_EQ(scroll_bar->value(), 0);

  EXPECT_TRUE(pump_until([this] { return tile(ValueTile::TotalPerson) == "4"; }));
  EXPECT_EQ(tile(ValueTile::TotalReading), "4");
  for (ValueTile band : {ValueTile::Low, ValueTile::Normal, ValueTile::Slight, ValueTile::High})
    EXPECT_EQ(tile(band), "1");
  EXPECT_EQ(parts.dashboard.tempshow1->text(), "38.2");
  EXPECT_EQ(parts.dashboard.tempshow1->palette().color(QPalette::WindowText), QColor("#ff0000"));
}

TEST_F(ReadingsEndToEnd, TwoReadingsWithinOneSecondThenAnUpdateOfOneRowChangesOnlyItsRecord) {
  build_dashboard();
  // Three readings within a second: at least two of them share their TIME.
  connect_device(send_reading(1, "36.5") + "sleep 300\n" + send_reading(2, "36.6") + "sleep 300\n" +
                 send_reading(3, "36.7"));
  ASSERT_TRUE(rows_listed(3));
  ASSERT_TRUE(pump_until([&] { return all_rows_saved(); }));
  int twin = model().row_at(0).stored.record.time == model().row_at(1).stored.record.time ? 0 : 1;
  const Record& a = model().row_at(twin).stored.record;
  const Record& b = model().row_at(twin + 1).stored.record;
  ASSERT_EQ(a.time, b.time);
  ASSERT_EQ(a.date, b.date);

  focus_row(twin + 1);
  update_focused("E1", "Ann", "555");
  EXPECT_TRUE(boxes.shown.empty());

  const std::int64_t target = model().row_at(twin + 1).stored.rowid;
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    const std::int64_t rowid = model().row_at(row).stored.rowid;
    const Record expected = rowid == target ? identity("E1", "Ann", "555") : kPlaceholders;
    EXPECT_EQ(stored_identity(rowid), expected);
    EXPECT_EQ(row_identity(row), expected);
  }
}

TEST_F(ReadingsEndToEnd, ADatabaseLockedPastTheWaitHoldsUpNoReadingAndIsReported) {
  build_dashboard();
  connect_device(send_reading(1, "36.5") + "sleep 1500\n" + send_reading(2, "38.2") +
                 "sleep 16000\n" + send_reading(3, "35.1"));
  ASSERT_TRUE(rows_listed(1));
  ASSERT_TRUE(pump_until([&] { return model().row_at(0).saved; }));

  // Another connection takes the write lock before the second reading arrives.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const bool second_listed = rows_listed(2, 12000);
  // Listed at once, safe in the spool; the writer's move waits, fails, and says why.
  const bool notice_shown = pump_until([] { return !unsaved_notices().empty(); }, 15000);
  const TableRow unsaved = model().row_at(0);
  const QString tooltip = model().data(model().index(0, 0), Qt::ToolTipRole).toString();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_TRUE(second_listed);
  ASSERT_TRUE(notice_shown);

  EXPECT_FALSE(unsaved.saved);
  EXPECT_EQ(unsaved.save_error, "database is locked");
  EXPECT_EQ(unsaved.stored.record.status, "HIGH");
  EXPECT_EQ(QTextDocumentFragment::fromHtml(tooltip).toPlainText(),
            "Not saved: database is locked");
  const auto notices = unsaved_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0]->text().contains("database is locked"))
      << notices[0]->text().toStdString();
  EXPECT_TRUE(parts.reader.running());

  // Moved once the lock is gone, without waiting for the next reading.
  EXPECT_TRUE(pump_until([&] { return model().row_at(0).saved; }, 8000));
  EXPECT_EQ(model().rowCount(), 2);
  ASSERT_TRUE(rows_listed(3, 20000));
  EXPECT_TRUE(pump_until([&] { return all_rows_saved(); }));
  const auto stored = all_stored();
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[0].record.temp, "36.5°C");
  EXPECT_EQ(stored[1].record.temp, "38.2°C");
  EXPECT_EQ(stored[2].record.temp, "35.1°C");
  EXPECT_EQ(stored[2].rowid, model().row_at(0).stored.rowid);
  EXPECT_TRUE(pump_until([this] { return tile(ValueTile::TotalReading) == "3"; }));
}

}  // namespace
