/*
 * Drives the gate with made-up times, so no test has to sleep. add returns the count to write now,
 * or 0 while the event is held back. A held count comes out through a later add or take_due once a
 * minute has passed since the last line, or through take_all at once, and due_at tells when that
 * minute ends.
 */
#include "common/noise_gate.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = NoiseGate::Clock;

TEST(NoiseGate, TheFirstEventGetsItsLineAtOnceAndAFloodOneLineAMinute) {
  NoiseGate gate(1min);
  const Clock::time_point t0{};
  EXPECT_EQ(gate.add(t0 + 1h), 1u) << "the very first event";
  std::uint64_t written = 0;
  // 59 calls of 1,000 events are held back, so the add at 60 s returns 59,000 and its own 1.
  for (int second = 1; second < 60; ++second) written += gate.add(t0 + 1h + second * 1s, 1000);
  EXPECT_EQ(written, 0u) << "nothing more within the minute";
  EXPECT_EQ(gate.take_due(t0 + 1h + 59s), 0u);
  EXPECT_EQ(gate.add(t0 + 1h + 60s), 59'001u) << "the minute's count, this event included";
  EXPECT_EQ(gate.add(t0 + 1h + 61s, 5), 0u);
  EXPECT_EQ(gate.take_due(t0 + 1h + 119s), 0u);
  // The minute now runs from the line at 60 s, not from the event at 61 s.
  EXPECT_EQ(gate.take_due(t0 + 1h + 120s), 5u) << "due without a further event";
  EXPECT_EQ(gate.take_due(t0 + 1h + 300s), 0u) << "nothing waits";
}

TEST(NoiseGate, AnEventAfterAQuietMinuteIsWrittenAtOnce) {
  NoiseGate gate(1min);
  const Clock::time_point t0{};
  EXPECT_EQ(gate.add(t0), 1u);
  EXPECT_EQ(gate.add(t0 + 10min), 1u);
  EXPECT_EQ(gate.add(t0 + 10min + 1s), 0u);
  // The event held a second after the last line, and this one.
  EXPECT_EQ(gate.add(t0 + 11min), 2u);
}

TEST(NoiseGate, TakeAllHandsOverWhatWaitsDueOrNot) {
  NoiseGate gate(1min);
  const Clock::time_point t0{};
  EXPECT_EQ(gate.take_all(), 0u);
  EXPECT_EQ(gate.add(t0, 3), 3u);
  EXPECT_EQ(gate.add(t0 + 1s, 7), 0u);
  EXPECT_EQ(gate.take_all(), 7u);
  EXPECT_EQ(gate.take_all(), 0u);
  EXPECT_EQ(gate.add(t0 + 2s), 0u) << "taking all does not open the gate early";
  // The minute still runs from the line at t0; take_all did not restart it.
  EXPECT_EQ(gate.take_due(t0 + 1min), 1u);
}

// The log's ticker sleeps until this time, so it must name the moment take_due gives the count.
TEST(NoiseGate, DueAtIsWhenTheWaitingCountsLineIsDue) {
  NoiseGate gate(1min);
  const Clock::time_point t0{};
  EXPECT_FALSE(gate.due_at()) << "nothing waits";
  EXPECT_EQ(gate.add(t0, 1), 1u);
  EXPECT_FALSE(gate.due_at()) << "the line was written at once";
  EXPECT_EQ(gate.add(t0 + 5s, 4), 0u);
  ASSERT_TRUE(gate.due_at());
  EXPECT_EQ(*gate.due_at(), t0 + 1min);
  // One nanosecond before the named time nothing is handed over.
  EXPECT_EQ(gate.take_due(*gate.due_at() - 1ns), 0u);
  EXPECT_EQ(gate.take_due(t0 + 1min), 4u);
  EXPECT_FALSE(gate.due_at());
}

}  // namespace
