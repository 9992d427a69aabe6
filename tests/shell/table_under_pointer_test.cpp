// The record table of a running station while readings come in on top: a double-click is
// for the record first clicked, and the rows under the pointer stay where they are.

#include <gtest/gtest.h>

#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>

#include "common/date_time_text.h"
#include "records/records_test_support.h"
#include "records/store.h"
#include "shell/station.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace {

using namespace records_test;

constexpr int kEarlierRecords = 30;  // more than the table shows at once

class TableUnderPointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.add_pictures();
    create_database(kFile);
    for (int i = 0; i < kEarlierRecords; ++i) insert_record(kFile, reading(i, "36.5°C", "NORMAL"));
    ASSERT_EQ(station.start_up(), 0);
    station.window().show();
    ASSERT_TRUE(pump_until([&] { return model().rowCount() == kEarlierRecords; }));
    table = station.dashboard().record_table;
    move_pointer_off_the_table();
  }

  void move_pointer_off_the_table() {
    QCursor::setPos(station.window().mapToGlobal(QPoint(5, 5)));
    ASSERT_TRUE(pump_until([&] { return !table->underMouse(); }));
  }

  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Update") delete w;
  }

  static Record reading(int second, const std::string& temp, const std::string& status) {
    char time[16];
    std::snprintf(time, sizeof time, "09:%02d:%02d", second / 60, second % 60);
    return {"GUEST", "NAME", "CONTACT", temp, status, time, today_text()};
  }

  // A reading of this run, stored and listed on top.
  void add_reading(int second) {
    const Record record = reading(second, "38.2°C", "HIGH");
    station.dashboard().add_record_row(
        TableRow{{insert_record(kFile, record), record}, {"#ff0000", "white"}, true, {}});
  }

  RecordTableModel& model() { return *station.dashboard().model; }
  QPoint centre_of_row(int row) { return table->visualRect(model().index(row, 1)).center(); }

  // A left button event on the table's rows at a time of the event clock, in milliseconds.
  void send_mouse(QEvent::Type type, QPoint at, quint64 at_ms) {
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, table->viewport()->mapToGlobal(at), Qt::LeftButton, held, {});
    event.setTimestamp(at_ms);
    QApplication::sendEvent(table->viewport(), &event);
  }

  QWidget* newest_update_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "Update") return w;
    return nullptr;
  }

  QApplication& application = qt_app();
  TempWorkDir dir;
  MessageBoxCatcher boxes;
  Station station;
  QTableView* table = nullptr;
};

TEST_F(TableUnderPointerTest, ADoubleClickWithRowsArrivingBetweenItsClicksIsForTheRowFirstClicked) {
  const QPoint at = centre_of_row(2);
  const StoredRecord aimed = model().row_at(2).stored;
  // The second click comes well within the double-click interval of the first.
  const quint64 first = 10'000;
  send_mouse(QEvent::MouseButtonPress, at, first);
  send_mouse(QEvent::MouseButtonRelease, at, first + 10);
  for (int second = 100; second < 103; ++second) add_reading(second);
  ASSERT_NE(model().row_at(table->indexAt(at).row()).stored.rowid, aimed.rowid)
      << "the rows that came in did not move another row under the pointer";
  send_mouse(QEvent::MouseButtonPress, at, first + 100);
  send_mouse(QEvent::MouseButtonDblClick, at, first + 100);
  send_mouse(QEvent::MouseButtonRelease, at, first + 110);

  QWidget* dialog = newest_update_dialog();
  ASSERT_TRUE(dialog);
  const auto* line = dialog->findChild<QLabel*>("reading_line");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text().toStdString(), "Reading of " + aimed.record.time + ", 36.5°C, NORMAL");
  EXPECT_EQ(table->currentIndex().row(), 5);

  dialog->findChild<QLineEdit*>("employee_id")->setText("E7");
  dialog->findChild<QLineEdit*>("name")->setText("Ann");
  dialog->findChild<QLineEdit*>("contact")->setText("555");
  dialog->findChild<QPushButton*>()->click();
  ASSERT_TRUE(pump_until([&] {
    const auto stored = record_by_rowid(kFile, aimed.rowid);
    return stored && stored->record.name == "Ann";
  }));
  EXPECT_EQ(model().row_at(5).stored.record.name, "Ann");
  for (int row = 0; row < 5; ++row) EXPECT_EQ(model().row_at(row).stored.record.name, "NAME");
}

TEST_F(TableUnderPointerTest, RowsArrivingUnderThePointerStayPutAndTheTopComesBackWhenItLeaves) {
  const QPoint at = centre_of_row(4);
  const std::int64_t under_pointer = model().row_at(4).stored.rowid;
  QCursor::setPos(table->viewport()->mapToGlobal(at));
  ASSERT_TRUE(pump_until([&] { return table->underMouse(); }));

  for (int second = 100; second < 103; ++second) add_reading(second);
  EXPECT_EQ(model().row_at(table->indexAt(at).row()).stored.rowid, under_pointer);
  EXPECT_EQ(table->rowAt(0), 3) << "the new rows are above the view";

  move_pointer_off_the_table();
  EXPECT_TRUE(pump_until([&] { return table->verticalScrollBar()->value() == 0; }));
  add_reading(103);
  EXPECT_EQ(table->rowAt(0), 0);
  EXPECT_EQ(model().row_at(0).stored.record.time, "09:01:43");
}

}  // namespace
