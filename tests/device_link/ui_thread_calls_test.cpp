#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "support/qt_app.h"
#include "support/station_parts.h"

namespace {

// The reader's and the store calls' UI-thread functions stop a caller from any other thread,
// naming themselves, in debug and sanitizer builds.
TEST(UiThreadCalls, StopACallerFromAnotherThreadInCheckedBuilds) {
  qt_app();
#ifndef STATION_CHECKED_BUILD
  GTEST_SKIP() << "only debug and sanitizer builds check the thread";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StationParts parts;
  const struct {
    const char* function;
    std::function<void()> call;
  } cases[] = {
      {"DeviceReader::start", [&] { parts.reader.start("/dev/null-port"); }},
      {"DeviceReader::stop_for_exit", [&] { parts.reader.stop_for_exit(false); }},
      {"OffUiThreadCalls::run",
       [&] {
         parts.store_calls.run<int>(
             nullptr, [] { return 0; }, [](int) {});
       }},
      {"OffUiThreadCalls::wait_for_all", [&] { parts.store_calls.wait_for_all(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_DEATH(std::thread(c.call).join(),
                 std::string(c.function) + ".*called off the UI thread");
  }
#endif
}

}  // namespace
