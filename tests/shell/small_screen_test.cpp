// The station on a screen of 1024x768, smaller than its record table's columns.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QtTest/QTest>
#include <fstream>

#include "records/records_test_support.h"
#include "records/store.h"
#include "shell/station.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace {

using namespace records_test;

// The offscreen platform with one screen of this size, before the application is made.
void use_screen_of(const std::string& folder, int width, int height) {
  const std::string config = folder + "/screens.json";
  std::ofstream(config) << R"({"windowFrameMargins": false, "screens": [{"name": "small",)"
                        << R"( "x": 0, "y": 0, "width": )" << width << R"(, "height": )" << height
                        << R"(, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
  qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + config.c_str());
}

TEST(SmallScreen, TheTableScrollsSidewaysAndTheWindowStaysOnTheScreen) {
  TempWorkDir dir;
  use_screen_of(dir.path(), 1024, 768);
  qt_app();
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
  dir.add_pictures();
  MessageBoxCatcher boxes;
  Station station;
  ASSERT_EQ(station.start_up(), 0);
  station.window().show();
  QTableView* table = station.dashboard().record_table;
  ASSERT_TRUE(pump_until([&] { return table->horizontalScrollBar()->isVisible(); }));
  // The window takes its size: shown on the screen, its pending layouts done.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&station.window(), 30'000));
  QCoreApplication::sendPostedEvents();

  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_TRUE(screen.contains(station.window().frameGeometry()))
      << station.window().frameGeometry().width() << "x"
      << station.window().frameGeometry().height();
  const QWidget* frame = station.dashboard().frame;
  const QRect group = station.dashboard().record_table_frame->geometry();
  EXPECT_LE(group.right(), frame->width() - 1);
  // The last column, Date, can be scrolled into view.
  table->horizontalScrollBar()->setValue(table->horizontalScrollBar()->maximum());
  const int date_right = table->columnViewportPosition(6) + table->columnWidth(6);
  EXPECT_LE(date_right, table->viewport()->width());
  const QRect address = station.dashboard().macshow1->geometry();
  EXPECT_LE(address.right(), frame->width() - 1);
}

}  // namespace
