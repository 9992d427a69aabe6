#include "common/thread_checks.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/qt_app.h"

namespace {

TEST(UiThreadOnly, LetsTheUiThreadThroughAndStopsAnyOtherInCheckedBuilds) {
  qt_app();
  ui_thread_only();
#if defined(NDEBUG) && !defined(STATION_THREAD_CHECKS)
  GTEST_SKIP() << "only debug and sanitizer builds check the thread";
#else
  // This style runs the test program anew for the dying child, as a bare fork is unreliable once
  // other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(std::thread([] { ui_thread_only(); }).join(), "called off the UI thread");
#endif
}

}  // namespace
