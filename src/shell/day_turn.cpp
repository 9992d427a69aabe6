#include "shell/day_turn.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/date_time_text.h"
#include "common/diagnostics.h"

namespace {
// A clock set by hand, or a machine that slept, is noticed within this.
constexpr std::time_t kLongestWait = 3600;
}  // namespace

DayTurn::DayTurn(Dashboard& dashboard) : dashboard_(dashboard) {
  timer_.setSingleShot(true);
  // A coarse timer may fire a little early, still on the day before.
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
}

void DayTurn::start() {
  day_ = today_text();
  arm();
}

void DayTurn::arm() {
  const std::time_t now = wall_clock_now();
  const std::time_t wait = std::clamp<std::time_t>(next_midnight(now) - now, 1, kLongestWait);
  timer_.start(std::chrono::seconds(wait));
}

void DayTurn::turn() {
  const std::string today = today_text();
  if (today != day_ && dashboard_.model) {
    dashboard_.model->keep_only_date(today);
    day_ = today;
    log_info(Subsystem::StartUp, "a new day: the table lists the records of " + today);
  }
  arm();
}
