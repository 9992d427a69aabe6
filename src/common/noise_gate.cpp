/*
 * Holds events in a waiting count that take_due hands out at most once per interval.
 */
#include "common/noise_gate.h"

#include <utility>

bool NoiseGate::due(Clock::time_point now) const {
  return !last_line_ || now - *last_line_ >= interval_;
}

// With a 60 s interval, single events at 0, 10 and 60 s give 1, 0 and 2.
std::uint64_t NoiseGate::add(Clock::time_point now, std::uint64_t events) {
  waiting_ += events;
  return take_due(now);
}

std::uint64_t NoiseGate::take_due(Clock::time_point now) {
  if (waiting_ == 0 || !due(now)) return 0;
  last_line_ = now;
  return std::exchange(waiting_, 0);
}

// Does not restart the interval.
std::uint64_t NoiseGate::take_all() { return std::exchange(waiting_, 0); }

std::optional<NoiseGate::Clock::time_point> NoiseGate::due_at() const {
  if (waiting_ == 0) return std::nullopt;
  if (!last_line_) return Clock::time_point::min();
  return *last_line_ + interval_;
}
