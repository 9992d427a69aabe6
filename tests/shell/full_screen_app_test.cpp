/*
 * Sends Escape to a window four times and checks that FullScreenApp removes and restores its frame
 * by turns, with its count going 1, 0, 1, 0 and the size kept.
 */
#include "shell/full_screen_app.h"

#include <gtest/gtest.h>

#include <QTest>

#include "support/qt_app.h"

namespace {

bool borderless(const QWidget& w) { return w.windowFlags().testFlag(Qt::FramelessWindowHint); }

TEST(FullScreenApp, EscapeAlternatesBorderlessAndFramedKeepingTheSize) {
  qt_app();
  QWidget window;
  window.setGeometry(0, 0, 1366, 768);
  auto* toggle = new FullScreenApp(&window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_FALSE(borderless(window));

  const bool expected[] = {true, false, true, false};
  const int counts[] = {1, 0, 1, 0};
  for (int press = 0; press < 4; ++press) {
    window.activateWindow();
    QTest::keyClick(&window, Qt::Key_Escape);
    EXPECT_EQ(borderless(window), expected[press]) << "press " << press + 1;
    EXPECT_EQ(toggle->count(), counts[press]);
    EXPECT_EQ(window.size(), QSize(1366, 768));
    // Qt hides a window when setWindowFlags changes its flags, so it must have been shown again.
    EXPECT_TRUE(window.isVisible());
  }
}

}  // namespace
