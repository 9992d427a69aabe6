#include "shell/ui/record_table_model.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QTextDocumentFragment>
#include <QSignalSpy>

#include "support/qt_app.h"

namespace {

TableRow waiting_row(const std::string& temp, std::uint64_t ticket) {
  return TableRow{{0, Record{"GUEST", "NAME", "CONTACT", temp, "LOW", "10:00:00", "16-12-2026"}},
                  {"#ff7ff4", ""},
                  false,
                  "database is locked",
                  ticket};
}

TEST(RecordTableModel, AReadingSavedLaterLosesItsMarkAndTakesItsRowidInEitherOrder) {
  qt_app();
  RecordTableModel model;
  model.insert_top(waiting_row("35.1°C", 1));
  model.insert_top(waiting_row("35.2°C", 2));
  model.insert_top(TableRow{{9, Record{}}, {}, true, {}});
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  model.mark_saved(1, 41);  // the oldest, now at the bottom
  const TableRow& first = model.row_at(2);
  EXPECT_TRUE(first.saved);
  EXPECT_EQ(first.stored.rowid, 41);
  EXPECT_EQ(first.save_error, "");
  EXPECT_EQ(first.stored.record.temp, "35.1°C");
  EXPECT_FALSE(model.data(model.index(2, 0), Qt::FontRole).isValid());
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].toModelIndex().row(), 2);
  EXPECT_FALSE(model.row_at(1).saved);

  // Saved before its row came through: the row comes in saved.
  model.mark_saved(3, 43);
  model.insert_top(waiting_row("35.3°C", 3));
  EXPECT_TRUE(model.row_at(0).saved);
  EXPECT_EQ(model.row_at(0).stored.rowid, 43);

  model.mark_saved(2, 42);
  EXPECT_TRUE(model.row_at(2).saved);
  EXPECT_EQ(model.row_at(2).stored.rowid, 42);
  EXPECT_EQ(model.row_at(2).stored.record.temp, "35.2°C");
}

// Today's earlier records come in under the readings taken while they were read; a waiting
// row among those still takes its rowid, however many rows came in below it.
TEST(RecordTableModel, RecordsListedBelowLeaveTheWaitingRowsAboveThemFindable) {
  qt_app();
  RecordTableModel model;
  model.insert_top(waiting_row("35.1°C", 1));
  model.insert_top(waiting_row("35.2°C", 2));
  model.append_below(
      {TableRow{{7, Record{"E7"}}, {}, true, {}}, TableRow{{8, Record{"E8"}}, {}, true, {}}});
  ASSERT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.row_at(2).stored.record.employee_id, "E7");
  EXPECT_EQ(model.row_at(3).stored.record.employee_id, "E8");

  model.mark_saved(1, 41);
  EXPECT_TRUE(model.row_at(1).saved);
  EXPECT_EQ(model.row_at(1).stored.rowid, 41);
  EXPECT_EQ(model.row_at(1).stored.record.temp, "35.1°C");
  EXPECT_FALSE(model.row_at(0).saved);
  EXPECT_EQ(model.row_at(2).stored.rowid, 7);
  EXPECT_EQ(model.row_at(3).stored.rowid, 8);
}

TEST(RecordTableModel, RowsSafeInTheSpoolAreUnmarkedUntilAMoveFailsAndTheTooltipIsPlainText) {
  qt_app();
  RecordTableModel model;
  TableRow spooled = waiting_row("35.1°C", 1);
  spooled.save_error.clear();
  model.insert_top(spooled);
  model.insert_top(TableRow{{9, Record{}}, {}, true, {}});
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::FontRole).isValid());
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::ToolTipRole).isValid());

  // The engine's text may look like markup; the operator sees it as it is.
  const std::string error = "<b>disk</b> full & <i>no</i> room";
  model.mark_waiting_unsaved(error);
  EXPECT_EQ(model.row_at(1).save_error, error);
  EXPECT_EQ(model.row_at(0).save_error, "") << "a saved row is not marked";
  EXPECT_TRUE(model.data(model.index(1, 0), Qt::FontRole).value<QFont>().strikeOut());
  // A tooltip takes what looks like markup as markup: what it shows, read as such.
  const QString tooltip = model.data(model.index(1, 0), Qt::ToolTipRole).toString();
  EXPECT_EQ(QTextDocumentFragment::fromHtml(tooltip).toPlainText().toStdString(),
            "Not saved: " + error);
  model.mark_saved(1, 7);
  EXPECT_FALSE(model.data(model.index(1, 0), Qt::ToolTipRole).isValid());
}

// A reading on its way to the spool is shown as being saved until it is there, whichever
// comes first: its row or the word that it is written.
TEST(RecordTableModel, ARowOnItsWayToTheSpoolIsShownAsBeingSavedUntilItIsWritten) {
  qt_app();
  RecordTableModel model;
  TableRow coming = waiting_row("35.1°C", 1);
  coming.save_error.clear();
  coming.written = false;
  model.insert_top(coming);
  const QFont being_saved = model.data(model.index(0, 0), Qt::FontRole).value<QFont>();
  EXPECT_TRUE(being_saved.italic());
  EXPECT_FALSE(being_saved.strikeOut());
  EXPECT_EQ(model.data(model.index(0, 0), Qt::ToolTipRole).toString(), "Being saved");

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.mark_written(1);
  EXPECT_TRUE(model.row_at(0).written);
  EXPECT_FALSE(model.row_at(0).saved);
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::FontRole).isValid());
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::ToolTipRole).isValid());
  EXPECT_EQ(changed.count(), 1);

  // Written before its row came through: the row comes in written.
  model.mark_written(2);
  TableRow later = waiting_row("35.2°C", 2);
  later.save_error.clear();
  later.written = false;
  model.insert_top(later);
  EXPECT_TRUE(model.row_at(0).written);
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::FontRole).isValid());
}

// At midnight the rows of the day before leave, saved or waiting; a waiting row that stays
// still takes its rowid, and the saving of one that left changes no row.
TEST(RecordTableModel, ANewDayKeepsOnlyItsRowsAndTheirWaitingTicketsStillFindTheirRows) {
  qt_app();
  RecordTableModel model;
  const auto on = [](TableRow row, const std::string& date) {
    row.stored.record.date = date;
    return row;
  };
  model.append_below({on(TableRow{{7, Record{"E7"}}, {}, true, {}}, "16-12-2026")});
  model.insert_top(on(waiting_row("35.1°C", 1), "16-12-2026"));
  model.insert_top(on(waiting_row("35.2°C", 2), "17-12-2026"));
  model.insert_top(on(waiting_row("35.3°C", 3), "16-12-2026"));
  model.insert_top(on(waiting_row("35.4°C", 4), "17-12-2026"));

  model.keep_only_date("17-12-2026");
  ASSERT_EQ(model.rowCount(), 2);
  EXPECT_EQ(model.row_at(0).stored.record.temp, "35.4°C");
  EXPECT_EQ(model.row_at(1).stored.record.temp, "35.2°C");

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.mark_saved(3, 43);  // its row left with its day
  model.mark_saved(1, 41);
  EXPECT_EQ(changed.count(), 0);
  model.mark_saved(2, 42);
  EXPECT_TRUE(model.row_at(1).saved);
  EXPECT_EQ(model.row_at(1).stored.rowid, 42);
  EXPECT_FALSE(model.row_at(0).saved);
  model.mark_saved(4, 44);
  EXPECT_TRUE(model.row_at(0).saved);
  EXPECT_EQ(model.row_at(0).stored.rowid, 44);
}

// Rows being saved at midnight: one that stays is still told it is written, and the word for
// one that left changes no row, nor a row of the same ticket listed after.
TEST(RecordTableModel, ANewDayKeepsRowsBeingSavedAndTheWordForOnesThatLeftChangesNoRow) {
  qt_app();
  RecordTableModel model;
  const auto being_saved = [](const std::string& temp, std::uint64_t ticket,
                              const std::string& date) {
    TableRow row = waiting_row(temp, ticket);
    row.save_error.clear();
    row.written = false;
    row.stored.record.date = date;
    return row;
  };
  model.insert_top(being_saved("35.1°C", 1, "16-12-2026"));
  model.insert_top(being_saved("35.2°C", 2, "17-12-2026"));

  model.keep_only_date("17-12-2026");
  ASSERT_EQ(model.rowCount(), 1);
  EXPECT_TRUE(model.data(model.index(0, 0), Qt::FontRole).value<QFont>().italic());

  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  model.mark_written(1);  // its row left with its day
  EXPECT_EQ(changed.count(), 0);
  model.mark_written(2);
  EXPECT_TRUE(model.row_at(0).written);
  EXPECT_FALSE(model.data(model.index(0, 0), Qt::FontRole).isValid());
  EXPECT_EQ(changed.count(), 1);

  // The left row's saving closes its ticket; a row listed later under it is not marked.
  model.mark_saved(1, 41);
  model.insert_top(being_saved("35.3°C", 1, "17-12-2026"));
  EXPECT_FALSE(model.row_at(0).written);
  EXPECT_FALSE(model.row_at(0).saved);
}

}  // namespace
