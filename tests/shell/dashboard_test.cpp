#include "shell/ui/dashboard.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QScrollBar>
#include <QTest>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "records/store.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"
#include "support/todays_rows.h"

namespace {

constexpr const char* kDatabaseFile = "Mydatabase1.db";

QColor background_of(const QWidget* w) { return w->palette().color(QPalette::Window); }
QColor text_of(const QWidget* w) { return w->palette().color(QPalette::WindowText); }

TableRow row_of(const std::string& temp, const std::string& status, RowStyle style = {}) {
  return TableRow{{0, Record{"GUEST", "NAME", "CONTACT", temp, status, "10:00:00", today_text()}},
                  style,
                  true,
                  {}};
}

// A dashboard built as at start-up over a database holding two of today's records.
class DashboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    qt_app();
    dir = new TempWorkDir;
    dir->add_pictures();
    create_database(kDatabaseFile);
    insert_record(kDatabaseFile, row_of("36.5°C", "NORMAL").stored.record);
    insert_record(kDatabaseFile,
                  Record{"E1", "Ann", "555", "38.2°C", "HIGH", "09:00:00", "01-01-2020"});
    insert_record(kDatabaseFile, row_of("35.1°C", "LOW").stored.record);
    window = new QWidget;
    board = new Dashboard;
    board->build(window);
    board->show_identity_captions();
    board->build_record_table();
    list_todays_rows_now(*board, kDatabaseFile);
    board->frame->resize(1366, 768);
    window->show();
  }
  static inline TempWorkDir* dir = nullptr;
  static inline QWidget* window = nullptr;
  static inline Dashboard* board = nullptr;
  Dashboard& d = *board;
};

// Holds only until OperationsChangeTheExistingWidgetsInPlace writes other texts to these tiles.
TEST_F(DashboardTest, TilesStartWithTheirTextsAndColours) {
  const char* values[] = {"0", "0", "0", "0", "0", "0"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(d.value_tiles[i]->text(), values[i]);
  EXPECT_EQ(d.tempshow->text(), QString::fromUtf8("Temperature-(° )"));
  EXPECT_EQ(d.tempshow1->text(), "0");
  EXPECT_EQ(d.macshow1->text(), "00:00:00:00:00:00");
  EXPECT_EQ(background_of(d.value_tiles[2]), QColor("#ff7ff4"));
  EXPECT_EQ(background_of(d.value_tiles[3]), QColor("#58ff42"));
  EXPECT_EQ(background_of(d.value_tiles[4]), QColor("#fffc00"));
  EXPECT_EQ(background_of(d.value_tiles[5]), QColor("#ff0000"));
  EXPECT_EQ(d.tempshow1->font().pointSize(), 40);
  EXPECT_TRUE(d.tempshow1->font().bold());
  EXPECT_EQ(d.indicators[0]->font().pointSize(), 8);
  EXPECT_FALSE(d.indicators[0]->font().bold());
  // Eight digit widths of the tile's own font, plus its small padding.
  const QFontMetrics metrics(d.value_tiles[0]->font());
  EXPECT_EQ(d.value_tiles[0]->width(), 8 * metrics.horizontalAdvance('0') + 4);
}

TEST_F(DashboardTest, EveryWidgetKeepsItsRelativePlaceAtTwoWindowSizes) {
  struct Place {
    QWidget* widget;
    double relx, rely;
  };
  for (const QSize size : {QSize(1366, 768), QSize(1920, 1080)}) {
    d.frame->resize(size);
    QCoreApplication::processEvents();
    const Place places[] = {{d.value_tiles[0], 0.065, 0.21},
                            {d.value_tiles[5], 0.335, 0.42},
                            {d.tempshow, 0.81, 0.22},
                            {d.tempshow1, 0.795, 0.295},
                            {d.macshow1, 0.895, 0.01},
                            {d.indicators[2], 0.985, 0.118},
                            {d.identity_captions[2], 0.64, 0.34},
                            {d.record_table_frame, 0.015, 0.59}};
    for (const Place& p : places) {
      EXPECT_EQ(p.widget->pos(), QPoint(int(p.relx * size.width()), int(p.rely * size.height())))
          << p.widget->objectName().toStdString() << " at " << size.width();
    }
    EXPECT_EQ(d.background->pixmap().size(), size);
  }
}

// The table scrolls sideways only where its columns do not fit; the address tile shows the
// widest address whole, inside the frame, at every size.
TEST_F(DashboardTest, TheTableAndTheAddressFitTheWindowAtEverySize) {
  d.set_mac_text("DD:DD:DD:DD:DD:DD");
  const QScrollBar* sideways = d.record_table->horizontalScrollBar();
  const int all_columns = 7 * d.record_table->horizontalHeader()->defaultSectionSize();
  const struct {
    QSize size;
    bool scrolls;
  } cases[] = {{QSize(1920, 1080), false},
               {QSize(1366, 768), false},
               {QSize(1024, 768), true},
               {QSize(800, 600), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size.width());
    d.frame->resize(c.size);
    QCoreApplication::processEvents();
    const QRect group = d.record_table_frame->geometry();
    EXPECT_EQ(group.x(), int(0.015 * c.size.width()));
    EXPECT_LE(group.right(), c.size.width() - group.x());
    EXPECT_EQ(sideways->isVisible(), c.scrolls);
    if (c.scrolls) {
      EXPECT_GT(sideways->maximum(), 0);
    } else {
      EXPECT_GE(d.record_table->viewport()->width(), all_columns);
    }
    const QRect address = d.macshow1->geometry();
    EXPECT_GE(address.width(), d.macshow1->fontMetrics().horizontalAdvance(d.macshow1->text()));
    EXPECT_LE(address.right(), c.size.width() - 1);
  }
  d.frame->resize(1366, 768);
  d.set_mac_text("00:00:00:00:00:00");
  QCoreApplication::processEvents();
}

TEST_F(DashboardTest, IndicatorsTakeTheColoursOfEachState) {
  // Blue comes twice to show that setting the state an indicator already has keeps its colours
  // instead of toggling them.
  struct Case {
    IndicatorState state;
    const char* background;
    const char* letter;
  } cases[] = {{IndicatorState::Yellow, "#ffff00", "#000000"},
               {IndicatorState::Red, "#ff0000", "#ffffff"},
               {IndicatorState::Blue, "#0000ff", "#000000"},
               {IndicatorState::Blue, "#0000ff", "#000000"},
               {IndicatorState::White, "#ffffff", "#000000"}};
  for (const Case& c : cases) {
    d.set_indicator(Indicator::C, c.state);
    EXPECT_EQ(background_of(d.indicators[1]), QColor(c.background));
    EXPECT_EQ(text_of(d.indicators[1]), QColor(c.letter));
    EXPECT_EQ(d.indicators[1]->text(), "C");
  }
  // The neighbour must stay white while C changes.
  EXPECT_EQ(background_of(d.indicators[0]), QColor("#ffffff"));
}

TEST_F(DashboardTest, OperationsChangeTheExistingWidgetsInPlace) {
  // findChildren looks through all levels, so a widget added anywhere under the frame, say a new
  // label laid over the old one, would raise this count.
  const int children = d.frame->findChildren<QWidget*>().size();
  d.set_temperature_value("36.5", "#58ff42");
  // The second value must replace both the text and the colour of the first.
  d.set_temperature_value("38.2", "#ff0000");
  EXPECT_EQ(d.tempshow1->text(), "38.2");
  EXPECT_EQ(text_of(d.tempshow1), QColor("#ff0000"));
  EXPECT_EQ(background_of(d.tempshow1), QColor("white"));
  d.set_tile_value(ValueTile::High, "7");
  EXPECT_EQ(d.value_tiles[5]->text(), "7");
  d.set_temperature_header("Temperature-(°F)");
  EXPECT_EQ(d.tempshow->text(), QString::fromUtf8("Temperature-(°F)"));
  d.set_mac_text("24:6F:28:AB:CD:EF");
  EXPECT_EQ(d.macshow1->text(), "24:6F:28:AB:CD:EF");
  d.show_identity_captions();
  d.show_identity_captions();
  EXPECT_EQ(d.frame->findChildren<QWidget*>().size(), children);
}

TEST_F(DashboardTest, ListsTodaysRecordsInStoreOrderWithoutStyle) {
  ASSERT_GE(d.model->rowCount(), 2);
  const int last = d.model->rowCount() - 1;
  EXPECT_EQ(d.model->data(d.model->index(last - 1, 3), Qt::DisplayRole).toString(),
            QString::fromUtf8("36.5°C"));
  EXPECT_EQ(d.model->data(d.model->index(last, 4), Qt::DisplayRole).toString(), "LOW");
  EXPECT_FALSE(d.model->data(d.model->index(last, 0), Qt::BackgroundRole).isValid());
  for (int row = 0; row <= last; ++row)
    EXPECT_NE(d.model->row_at(row).stored.record.date, "01-01-2020");
  EXPECT_EQ(d.model->headerData(6, Qt::Horizontal, Qt::DisplayRole).toString(), "Date");
  EXPECT_EQ(d.record_table->columnWidth(0), 180);
  EXPECT_EQ(d.model->data(d.model->index(0, 0), Qt::TextAlignmentRole).toInt(),
            int(Qt::AlignCenter));
}

TEST_F(DashboardTest, ANewRowGoesOnTopWithItsStyleAndTheViewJumpsToTheTop) {
  // More rows than the view holds, so that there is something to scroll. The assertion after the
  // scrolling keeps the final check for 0 from passing on a view that never moved.
  for (int i = 0; i < 30; ++i) d.add_record_row(row_of("36.6°C", "NORMAL"));
  // The view may put off laying out new rows to the event loop, and the scroll bar's maximum is up
  // to date only after that.
  QCoreApplication::processEvents();
  d.record_table->verticalScrollBar()->setValue(d.record_table->verticalScrollBar()->maximum());
  ASSERT_GT(d.record_table->verticalScrollBar()->value(), 0);

  d.add_record_row(row_of("38.2°C", "HIGH", RowStyle{"#ff0000", "white"}));
  QCoreApplication::processEvents();
  EXPECT_EQ(d.model->data(d.model->index(0, 3), Qt::DisplayRole).toString(),
            QString::fromUtf8("38.2°C"));
  // Looked up in column 1, not in the temperature's column 3: the style belongs to the row, not to
  // the cell that caused it.
  EXPECT_EQ(d.model->data(d.model->index(0, 1), Qt::BackgroundRole).value<QBrush>().color(),
            QColor("#ff0000"));
  EXPECT_EQ(d.model->data(d.model->index(0, 1), Qt::ForegroundRole).value<QBrush>().color(),
            QColor("white"));
  EXPECT_EQ(d.record_table->verticalScrollBar()->value(), 0);
  // Ten rows fit the view.
  const int row_height = d.record_table->rowHeight(0);
  EXPECT_GE(d.record_table->viewport()->height(), 10 * row_height);
  EXPECT_LT(d.record_table->viewport()->height(), 11 * row_height);
}

TEST_F(DashboardTest, NoRowBecomesFocusedWithoutTheOperatorChoosingIt) {
  ASSERT_GT(d.model->rowCount(), 0);
  window->activateWindow();
  QApplication::setActiveWindow(window);
  QCoreApplication::processEvents();
  // A Qt item view that gains the focus with no current item makes its first one current. Tab
  // could bring that about here, and a row would look chosen although nobody chose it.
  QTest::keyClick(window, Qt::Key_Tab);
  QCoreApplication::processEvents();
  EXPECT_FALSE(d.record_table->currentIndex().isValid());
}

// Many rows are listed a part per turn of the event loop, below the readings taken meanwhile.
TEST_F(DashboardTest, ManyRowsAreListedInTurnsBelowAReadingTakenMeanwhile) {
  const int before = d.model->rowCount();
  constexpr int kMany = 6'000;
  std::vector<TableRow> rows;
  for (int i = 0; i < kMany; ++i) {
    rows.push_back(row_of("36.5°C", "NORMAL"));
    // The time carries the row's number, so that the order can be checked at the end.
    rows.back().stored.record.time = std::to_string(i);
  }
  bool listed = false;
  d.list_rows_below(std::move(rows), [&] { listed = true; });
  // The call itself lists only a first part and returns; the callback comes from the event loop
  // once the rest is in.
  EXPECT_FALSE(listed);
  EXPECT_GT(d.model->rowCount(), before);
  EXPECT_LT(d.model->rowCount(), before + kMany);

  d.add_record_row(row_of("38.2°C", "HIGH"));
  ASSERT_TRUE(pump_until([&] { return listed; }));
  // After the whole suite before is 33: the new reading takes row 0, the old rows 1 to 33 and the
  // listed ones 34 to 6033, which makes 6034.
  ASSERT_EQ(d.model->rowCount(), before + 1 + kMany);
  EXPECT_EQ(d.model->row_at(0).stored.record.temp, "38.2°C");
  for (int i = 0; i < kMany; ++i)
    ASSERT_EQ(d.model->row_at(before + 1 + i).stored.record.time, std::to_string(i));
}

}  // namespace
