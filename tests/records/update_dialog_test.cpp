// The Update dialog on a real dashboard and a real database file; message boxes are read
// and acknowledged as the operator would.

#include "records/ui/update_dialog.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <QLabel>
#include <QStringList>
#include <algorithm>
#include <string>
#include <vector>

#include "common/date_time_text.h"
#include "records/execute_elsewhere.h"
#include "records/records_test_support.h"
#include "shell/ui/notice.h"
#include "support/lock_holder.h"

namespace {

using namespace records_test;

class UpdateDialogTest : public DashboardFixture {
 protected:
  void SetUp() override {
    // Two of today's records from an earlier run, within one second, listed at start-up.
    today = today_text();
    earlier_first = insert_record(kFile, reading("36.5°C", "NORMAL", "09:15:30"));
    earlier_second = insert_record(kFile, reading("37.5°C", "SLIGHT", "09:15:30"));
    build_dashboard();
  }

  Record reading(const std::string& temp, const std::string& status, const std::string& time) {
    return {"GUEST", "NAME", "CONTACT", temp, status, time, today};
  }

  // A reading of this run: stored, then listed on top.
  std::int64_t add_reading(const std::string& time) {
    const Record record = reading("38.2°C", "HIGH", time);
    const std::int64_t rowid = insert_record(kFile, record);
    parts.dashboard.add_record_row(TableRow{{rowid, record}, {"#ff0000", "white"}, true, {}});
    return rowid;
  }

  std::string today;
  std::int64_t earlier_first = 0;
  std::int64_t earlier_second = 0;
};

TEST_F(UpdateDialogTest, OpensAFixedNonModalWindowWithItsWidgetsStackedAndCentred) {
  QWidget* dialog = open_dialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->windowTitle(), "Update");
  EXPECT_EQ(dialog->size(), QSize(300, 300));
  EXPECT_EQ(dialog->minimumSize(), QSize(300, 300));
  EXPECT_EQ(dialog->maximumSize(), QSize(300, 300));
  EXPECT_EQ(dialog->pos(), QPoint(500, 200));
  EXPECT_TRUE(dialog->isWindow());
  EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
  EXPECT_EQ(dialog->focusWidget(), dialog->findChild<QLineEdit*>("employee_id"));

  // Top to bottom: the reading it changes (none is focused), three label and entry pairs,
  // then the button, each centred.
  std::vector<std::pair<int, QString>> stacked;
  for (QWidget* child : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    EXPECT_NEAR(child->geometry().center().x(), 150, 1) << child->metaObject()->className();
    QString what = child->objectName();
    if (auto* label = qobject_cast<QLabel*>(child)) what = label->text();
    if (auto* button = qobject_cast<QPushButton*>(child)) what = button->text();
    stacked.emplace_back(child->y(), what);
  }
  std::sort(stacked.begin(), stacked.end());
  QStringList order;
  for (const auto& [y, what] : stacked) order << what;
  EXPECT_EQ(order, QStringList({"No reading chosen", "Employee ID", "employee_id", "Name", "name",
                                "Contact", "contact", "Update"}));
  EXPECT_LE(stacked.back().first + dialog->findChild<QPushButton*>()->height(), 300);

  QWidget* another = open_dialog();  // each double-click opens one more
  EXPECT_NE(another, dialog);
  EXPECT_TRUE(dialog->isVisible());
}

TEST_F(UpdateDialogTest, AnEmptyFieldIsReportedTopmostFirstAndChangesNothing) {
  const struct {
    QString id, name, contact;
    std::string message;
  } cases[] = {
      {"", "", "", "Please Enter the Employee ID"},
      {"", "Ann", "555", "Please Enter the Employee ID"},
      {"E1", "", "", "Please Enter the Name"},
      {"E1", "", "555", "Please Enter the Name"},
      {"E1", "Ann", "", "Please Enter the Contact"},
  };
  focus_row(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    boxes.shown.clear();
    update_focused(c.id, c.name, c.contact);
    EXPECT_EQ(boxes.shown, std::vector<Shown>({{"Info", c.message}}));
    EXPECT_EQ(row_identity(0), kPlaceholders);
    EXPECT_EQ(stored_identity(earlier_first), kPlaceholders);
  }
}

TEST_F(UpdateDialogTest, WritesTheFocusedRowAndExactlyItsRecordEvenWithinOneSecond) {
  const std::int64_t newest = add_reading("10:00:00");
  ASSERT_EQ(model().rowCount(), 3);
  // Rows: newest, then the two earlier records that share their DATE and TIME.
  focus_row(2);
  QWidget* dialog = open_dialog();
  EXPECT_EQ(dialog->findChild<QLabel*>("reading_line")->text(),
            "Reading of 09:15:30, 37.5°C, SLIGHT");
  // A reading arriving while the dialog is open goes on top; the target stays the same row.
  const std::int64_t arriving = add_reading("10:00:01");
  press_update(dialog, "E1", "Ann", "555");

  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(model().row_at(3).stored.rowid, earlier_second);
  EXPECT_EQ(row_identity(3), identity("E1", "Ann", "555"));
  EXPECT_EQ(row_identity(2), kPlaceholders);
  EXPECT_EQ(stored_identity(earlier_second), identity("E1", "Ann", "555"));
  EXPECT_EQ(stored_identity(earlier_first), kPlaceholders);
  EXPECT_EQ(stored_identity(newest), kPlaceholders);
  EXPECT_EQ(stored_identity(arriving), kPlaceholders);

  // A second update overwrites the first; blanks are text like any other.
  update_focused(" ", "  Bo ", "\t");
  EXPECT_EQ(row_identity(3), identity(" ", "  Bo ", "\t"));
  EXPECT_EQ(stored_identity(earlier_second), identity(" ", "  Bo ", "\t"));
  EXPECT_TRUE(boxes.shown.empty());

  // The update does not move the record.
  const auto stored = all_stored();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[1].rowid, earlier_second);
  EXPECT_EQ(stored[1].record.name, "  Bo ");
  EXPECT_EQ(stored[1].record.temp, "37.5°C");
}

TEST_F(UpdateDialogTest, WithNoFocusedRowNothingChangesAndTheDialogCloses) {
  // A table view that takes the keyboard focus makes its first row current by itself.
  parts.dashboard.record_table->setCurrentIndex(QModelIndex());
  const auto before = all_stored();
  update_focused("E1", "Ann", "555");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(all_stored(), before);
  EXPECT_EQ(row_identity(0), kPlaceholders);
  EXPECT_EQ(row_identity(1), kPlaceholders);
}

TEST_F(UpdateDialogTest, ARowThatWasNeverSavedIsNotUpdatedAndTheOperatorIsTold) {
  parts.dashboard.add_record_row(TableRow{{0, reading("38.2°C", "HIGH", "10:00:00")},
                                          {"#ff0000", "white"},
                                          false,
                                          "database is locked"});
  focus_row(0);
  const auto before = all_stored();
  update_focused("E1", "Ann", "555");
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Info");
  EXPECT_NE(boxes.shown[0].text.find("not saved"), std::string::npos) << boxes.shown[0].text;
  EXPECT_EQ(row_identity(0), kPlaceholders);
  EXPECT_EQ(all_stored(), before);
}

TEST_F(UpdateDialogTest, AFailedUpdateShowsWhatTheStoreHoldsAndTheEnginesError) {
  const struct {
    const char* what;
    std::string sql;
    Record shown_after;
    std::string error;
  } cases[] = {
      // The record changed elsewhere meanwhile: the row shows the store's texts.
      {"refused",
       "UPDATE device_data SET EMPLOYEE_ID='E9', NAME='Zed', CONTACT='999' WHERE rowid=2;"
       "CREATE TRIGGER refuse BEFORE UPDATE ON device_data "
       "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;",
       identity("E9", "Zed", "999"), "refused for the test"},
      // Gone from the file: the row keeps what it showed.
      {"gone", "DELETE FROM device_data WHERE rowid=2", kPlaceholders, "no longer in the file"},
      // Another person's record now under that rowid (a compacted or replaced file): it
      // keeps its identity, and the row what it showed.
      {"another record",
       "INSERT INTO device_data(rowid, EMPLOYEE_ID, NAME, CONTACT, TEMP, STATUS, TIME, DATE) "
       "VALUES(2, 'P2', 'Other', '777', '36.1°C', 'NORMAL', '08:00:00', '01-01-2020')",
       kPlaceholders, "no longer in the file"},
  };
  ASSERT_EQ(earlier_second, 2);
  ASSERT_EQ(model().row_at(1).stored.rowid, 2);
  focus_row(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    execute_elsewhere(kFile,
                      "DROP TRIGGER IF EXISTS refuse;"
                      "UPDATE device_data SET EMPLOYEE_ID='GUEST', NAME='NAME', CONTACT='CONTACT'");
    model().set_identity(1, "GUEST", "NAME", "CONTACT");
    if (!c.sql.empty()) execute_elsewhere(kFile, c.sql);
    boxes.shown.clear();
    update_focused("E1", "Ann", "555");

    EXPECT_EQ(row_identity(1), c.shown_after);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, "Info");
    EXPECT_NE(boxes.shown[0].text.find(c.error), std::string::npos) << boxes.shown[0].text;
    EXPECT_EQ(stored_identity(earlier_first), kPlaceholders);
    if (std::string(c.what) == "another record") {
      EXPECT_EQ(stored_identity(earlier_second), identity("P2", "Other", "777"));
    }
  }
}

// Another program holds the file past the wait: the window runs on meanwhile, the row shows
// what it showed, and the dialog stays open for another try, which saves once the file is free.
TEST_F(UpdateDialogTest, WhileAnotherProgramHoldsTheFileUpdateSaysItIsBusyAndCanBeTriedAgain) {
  focus_row(1);
  QPointer<QWidget> dialog = open_dialog();
  ASSERT_TRUE(dialog);
  auto* button = dialog->findChild<QPushButton*>();
  dialog->findChild<QLineEdit*>("employee_id")->setText("E1");
  dialog->findChild<QLineEdit*>("name")->setText("Ann");
  dialog->findChild<QLineEdit*>("contact")->setText("555");
  LockHolder holder(kFile);
  ASSERT_TRUE(holder.holding());
  boxes.shown.clear();
  button->click();
  // The click came back before the store answered: nothing told yet, the button waits.
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(pump_until([&] { return !boxes.shown.empty(); }, 20'000));
  EXPECT_EQ(boxes.shown, std::vector<Shown>({{"Info", kRecordsFileBusy}}));
  EXPECT_EQ(row_identity(1), kPlaceholders);
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(button->isEnabled());

  holder.release();
  boxes.shown.clear();
  press_update(dialog, "E1", "Ann", "555");
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(row_identity(1), identity("E1", "Ann", "555"));
  EXPECT_EQ(stored_identity(earlier_second), identity("E1", "Ann", "555"));
}

}  // namespace
