#include "common/date_time_text.h"

#include <atomic>

namespace {
std::string local_format(std::time_t when, const char* format) {
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}

std::atomic<WallClock> wall_clock{nullptr};
}  // namespace

std::string date_text(std::time_t when) { return local_format(when, "%d-%m-%Y"); }
std::string time_text(std::time_t when) { return local_format(when, "%H:%M:%S"); }
std::string today_text() { return date_text(wall_clock_now()); }

std::time_t wall_clock_now() {
  const WallClock clock = wall_clock.load();
  return clock ? clock() : std::time(nullptr);
}

void use_wall_clock(WallClock clock) { wall_clock = clock; }

std::time_t next_midnight(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  local.tm_mday += 1;
  local.tm_hour = local.tm_min = local.tm_sec = 0;
  local.tm_isdst = -1;  // the day after may be on the other side of a clock change
  return std::mktime(&local);
}
