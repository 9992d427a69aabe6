#include "common/station_assert.h"

#include <gtest/gtest.h>

namespace {

TEST(StationAssert, PassesWhatHoldsAndStopsAtWhatDoesNotInCheckedBuilds) {
  int evaluated = 0;
  station_assert(++evaluated == 1);
#ifndef STATION_CHECKED_BUILD
  EXPECT_EQ(evaluated, 0) << "other builds pay nothing";
  GTEST_SKIP() << "only debug and sanitizer builds check";
#else
  EXPECT_EQ(evaluated, 1);
  const int held = 2;
  EXPECT_DEATH(station_assert(held < 1), "held < 1 does not hold");
#endif
}

}  // namespace
