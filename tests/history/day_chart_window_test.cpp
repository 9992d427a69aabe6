/*
 * Drives the History window and the chart window it opens, through real widgets and a real
 * database file. A test stores records, opens History on the picked date, searches when it needs
 * rows, and presses Chart. It then finds the chart window by its title and reads the series, bars,
 * labels and tooltip back from the Qt Charts objects. The search has to finish before Chart is
 * pressed, since the chart is drawn from the listed rows.
 */
#include <gtest/gtest.h>

#include <QDateEdit>
#include <QGraphicsSimpleTextItem>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolTip>
#include <QtCharts/QBarSet>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QStackedBarSeries>
#include <fstream>

#include "common/app_state.h"
#include "history/ui/history_window.h"
#include "history_test_support.h"
#include "records/reading_rules.h"
#include "records/store.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

using history_test::make_record;

namespace {

constexpr const char* kDatabaseFile = "Mydatabase1.db";

// The same day as "05-03-2024" in the records and in the chart window's title.
const QDate kPicked(2024, 3, 5);

class DayChartWindowTest : public ::testing::Test {
 protected:
  // Qt needs an application object before the first widget is made, so this runs ahead of the
  // tests.
  static void SetUpTestSuite() { qt_app(); }

  SiteStatusLine no_site;  // no site configured: the windows show no line
  // A member, like the status line above, so that it is still alive when TearDown closes the
  // windows.
  OffUiThreadCalls store_calls;
  void SetUp() override { create_database(kDatabaseFile); }
  // topLevelWidgets() covers the whole process, so a window left open could be found by title in
  // the next test. Deferred deletions are sent by hand because no event loop is running at this
  // point to carry them out.
  void TearDown() override {
    for (QWidget* window : QApplication::topLevelWidgets()) window->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Hidden windows are passed over, so a closed one does not match. Gives null when no visible
  // window has the title.
  static QWidget* titled(const QString& title) {
    for (QWidget* window : QApplication::topLevelWidgets())
      if (window->isVisible() && window->windowTitle() == title) return window;
    return nullptr;
  }

  static QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* candidate : window->findChildren<QPushButton*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }

  // A History window with the picked date set and, when asked, searched.
  QWidget* open_history(bool search) {
    open_history_window(kDatabaseFile, no_site, store_calls);
    QWidget* window = titled("History");
    window->findChild<QDateEdit*>()->setDate(kPicked);
    if (!search) return window;
    button(window, "Search")->click();
    // Search reads off the UI thread and takes presses again once it has listed.
    EXPECT_TRUE(pump_until([&] { return button(window, "Search")->isEnabled(); }));
    return window;
  }

  // The chart window holds two views, told apart by their accessible names.
  static QChartView* view_named(QWidget* window, const QString& name) {
    for (QChartView* view : window->findChildren<QChartView*>())
      if (view->accessibleName() == name) return view;
    return nullptr;
  }

  // Other kinds of series, such as the limit lines, fail the cast and are left out.
  static std::map<QString, QScatterSeries*> scatter_by_name(QChart* chart) {
    std::map<QString, QScatterSeries*> found;
    for (QAbstractSeries* series : chart->series())
      if (auto* scatter = qobject_cast<QScatterSeries*>(series)) found[scatter->name()] = scatter;
    return found;
  }

  // Graphics text items are not QObjects, hence dynamic_cast. Visibility counts too, since the
  // text may be present but hidden.
  static bool says_no_data(QChart* chart) {
    for (QGraphicsItem* item : chart->childItems()) {
      auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item);
      if (text && text->text() == "No data Found" && text->isVisible()) return true;
    }
    return false;
  }

  // Built together with the fixture, so it exists before SetUp creates the database.
  TempWorkDir scratch;
};

TEST_F(DayChartWindowTest, TheChartButtonSitsBesideSearchClearOfTheOtherWidgets) {
  QWidget* window = open_history(false);
  QPushButton* chart = button(window, "Chart");
  ASSERT_NE(chart, nullptr);
  EXPECT_EQ(chart->y(), button(window, "Search")->y());
  // geometry() is relative to the parent, so only direct children of the window can be compared
  // with the button.
  for (QWidget* other : window->findChildren<QWidget*>()) {
    if (other == chart || other->parentWidget() != window) continue;
    EXPECT_FALSE(chart->geometry().intersects(other->geometry()))
        << other->metaObject()->className();
  }
}

TEST_F(DayChartWindowTest, ChartsTheListedRowsByBandWithoutAskingTheStoreAgain) {
  // A to F fall on the picked day and G on the next, which leaves six rows to list. F has no
  // readable temperature, so it is listed but cannot be drawn.
  for (const Record& record : {
           make_record("A", "36.5°C", "08:00:10", "05-03-2024"),
           make_record("B", "36.9°C", "08:00:50", "05-03-2024"),
           make_record("C", "98.6°F", "09:30:00", "05-03-2024"),
           make_record("D", "38.4°C", "08:00:30", "05-03-2024", "HIGH"),
           make_record("E", "35.2°C", "14:00:00", "05-03-2024", "LOW"),
           make_record("F", "hot", "15:00:00", "05-03-2024", "HIGH"),
           make_record("G", "37.5°C", "10:00:00", "06-03-2024", "SLIGHT"),
       })
    insert_record(kDatabaseFile, record);
  QWidget* history_window = open_history(true);
  ASSERT_EQ(history_window->findChild<QTableView*>()->model()->rowCount(), 6);
  // What the chart shows comes from the table: the store is no longer readable.
  std::ofstream(kDatabaseFile, std::ios::trunc) << "not a database file";

  button(history_window, "Chart")->click();
  QWidget* window = titled("Readings of 05-03-2024");
  ASSERT_NE(window, nullptr);
  QChartView* temperatures = view_named(window, "Readings of the day");
  ASSERT_NE(temperatures, nullptr);

  const auto series = scatter_by_name(temperatures->chart());
  // An empty band still has its series. The at() calls below rely on this, as they throw for a
  // missing name.
  ASSERT_EQ(series.size(), 4u);
  for (const Band band : {Band::Low, Band::Normal, Band::Slight, Band::High})
    EXPECT_EQ(series.at(look_of(band).status)->color(), QColor(look_of(band).colour));
  EXPECT_TRUE(series.at("SLIGHT")->points().isEmpty());
  // The x value is the second of the day: 14:00 is 50400.
  EXPECT_EQ(series.at("LOW")->points(), QList<QPointF>{QPointF(14 * 3600, 35.2)});
  EXPECT_EQ(series.at("HIGH")->points(), QList<QPointF>{QPointF(8 * 3600 + 30, 38.4)});
  const QList<QPointF> normal = series.at("NORMAL")->points();
  ASSERT_EQ(normal.size(), 2);
  EXPECT_EQ(normal[0], QPointF(8 * 3600 + 30, 36.7));  // two readings in a minute: the median
  EXPECT_EQ(normal[1].x(), 9 * 3600 + 30 * 60);
  EXPECT_NEAR(normal[1].y(), 37.0, 1e-9);  // 98.6 °F

  // Counts the line series, which must label their points in °C and stay out of the legend.
  int limits = 0;
  for (QAbstractSeries* s : temperatures->chart()->series()) {
    auto* line = qobject_cast<QLineSeries*>(s);
    if (line == nullptr || qobject_cast<QScatterSeries*>(s)) continue;
    ++limits;
    EXPECT_TRUE(line->pointLabelsFormat().endsWith(" °C"));
    EXPECT_FALSE(temperatures->chart()->legend()->markers(line).constFirst()->isVisible());
  }
  EXPECT_EQ(limits, 3);

  QChartView* hourly = view_named(window, "Readings per hour");
  ASSERT_NE(hourly, nullptr);
  auto* bars = qobject_cast<QStackedBarSeries*>(hourly->chart()->series().constFirst());
  ASSERT_NE(bars, nullptr);
  QStringList labels;
  double summed = 0;
  for (QBarSet* set : bars->barSets()) {
    labels << set->label();
    for (int hour = 0; hour < set->count(); ++hour) summed += set->at(hour);
  }
  // The number in a label is the band's total for the day. The order also fixes index 1 as NORMAL
  // for the checks below.
  EXPECT_EQ(labels, (QStringList{"LOW: 1", "NORMAL: 3", "SLIGHT: 0", "HIGH: 1"}));
  // Records A to E, with F missing because it could not be drawn.
  EXPECT_EQ(summed, 5);
  // A and B fall in hour 8; C, at 09:30, belongs to the next bar.
  EXPECT_EQ(bars->barSets()[1]->at(8), 2);
  EXPECT_EQ(bars->barSets()[1]->color(), QColor(look_of(Band::Normal).colour));

  auto* left_out = window->findChild<QLabel*>("left_out");
  ASSERT_NE(left_out, nullptr);
  EXPECT_TRUE(left_out->isVisible());
  EXPECT_TRUE(left_out->text().contains("1 of 6")) << left_out->text().toStdString();
  EXPECT_FALSE(says_no_data(temperatures->chart()));

  // Emits the series' signal directly, which stands in for moving the mouse over the point. The
  // point joins A and B, so the tooltip gives their median and range.
  series.at("NORMAL")->hovered(normal[0], true);
  EXPECT_EQ(QToolTip::text(), "08:00, 2 readings, median 36.7 °C (36.5 to 36.9 °C), NORMAL");
}

TEST_F(DayChartWindowTest, AnEmptyDayShowsTheFrameAndNoDataFound) {
  // Nothing has been stored since SetUp, so the search lists no rows.
  QWidget* history_window = open_history(true);
  button(history_window, "Chart")->click();
  QWidget* window = titled("Readings of 05-03-2024");
  ASSERT_NE(window, nullptr);
  for (const char* name : {"Readings of the day", "Readings per hour"}) {
    QChartView* view = view_named(window, name);
    ASSERT_NE(view, nullptr) << name;
    EXPECT_TRUE(says_no_data(view->chart())) << name;
    EXPECT_EQ(view->chart()->axes().size(), 2) << name;
  }
  QChart* temperatures = view_named(window, "Readings of the day")->chart();
  auto* time_axis = qobject_cast<QCategoryAxis*>(temperatures->axes(Qt::Horizontal).constFirst());
  ASSERT_NE(time_axis, nullptr);
  // Without readings the axis covers 0 to 86400 seconds, and a tick every three hours gives nine
  // labels.
  EXPECT_EQ(time_axis->categoriesLabels(), (QStringList{"00:00", "03:00", "06:00", "09:00", "12:00",
                                                        "15:00", "18:00", "21:00", "24:00"}));
  for (const auto& [name, series] : scatter_by_name(temperatures))
    EXPECT_TRUE(series->points().isEmpty()) << name.toStdString();
  // The label exists even when no row is left out; it is just hidden.
  EXPECT_FALSE(window->findChild<QLabel*>("left_out")->isVisible());
}

}  // namespace
