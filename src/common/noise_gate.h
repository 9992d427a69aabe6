#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

// When a noisy event gets a line: the first one after a quiet interval at once; the ones after
// it are counted, and get one line with their count once the interval since the last line
// has passed.
class NoiseGate {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NoiseGate(Clock::duration interval) : interval_(interval) {}

  // Counts `events` more; the count to write a line for now, or 0.
  std::uint64_t add(Clock::time_point now, std::uint64_t events = 1);
  // The count whose line is due by now, or 0.
  std::uint64_t take_due(Clock::time_point now);
  // Every count still waiting, due or not (at the end of the log).
  std::uint64_t take_all();
  // When the waiting count's line is due; nothing when no count waits.
  std::optional<Clock::time_point> due_at() const;

 private:
  bool due(Clock::time_point now) const;

  Clock::duration interval_;
  std::optional<Clock::time_point> last_line_;
  std::uint64_t waiting_ = 0;
};
