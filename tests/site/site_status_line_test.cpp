// The History window's line about the site server.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "history/ui/history_window.h"
#include "support/qt_app.h"

namespace {

// Finds the window by its title and visibility among the top-level widgets, so one closed earlier
// is passed over. The caller must check for null, returned when none matches.
QWidget* open_history(SiteStatusLine& site_line, OffUiThreadCalls& calls) {
  open_history_window("Mydatabase1.db", site_line, calls);
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "History" && w->isVisible() && !w->findChildren<QLabel*>().isEmpty())
      return w;
  return nullptr;
}

TEST(SiteStatusLine, NoLineWithoutASiteThenTheNewestStateAsPlainText) {
  qt_app();
  SiteStatusLine site_line;
  OffUiThreadCalls calls;  // none is made: no button is pressed
  QWidget* before = open_history(site_line, calls);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->findChild<QLabel*>("site_status"), nullptr);
  before->close();

  // Shown before the window opens, so the new window must take up the latest text. The tags in it
  // have to reach the label unchanged.
  site_line.show("Site: 2 records wait to be sent — could not connect: <b>refused</b>");
  QWidget* window = open_history(site_line, calls);
  ASSERT_TRUE(window);
  auto* line = window->findChild<QLabel*>("site_status");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->textFormat(), Qt::PlainText);
  EXPECT_EQ(line->text(), "Site: 2 records wait to be sent — could not connect: <b>refused</b>");
  // The same label is read again without reopening: a window already open must follow each new
  // state.
  site_line.show("Site: all records sent");
  EXPECT_EQ(line->text(), "Site: all records sent");
  window->close();
}

}  // namespace
