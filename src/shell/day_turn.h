#pragma once
#include <QTimer>
#include <string>

#include "shell/ui/dashboard.h"

// UI thread: at each local midnight by the wall clock (common/date_time_text), the record
// table becomes the new day's: the rows of the day before leave it. The tiles count the run
// and stay as they are.
class DayTurn {
 public:
  explicit DayTurn(Dashboard& dashboard);
  DayTurn(const DayTurn&) = delete;
  DayTurn& operator=(const DayTurn&) = delete;

  // From now on; the table's day is today.
  void start();

 private:
  void arm();
  void turn();

  Dashboard& dashboard_;
  QTimer timer_;
  std::string day_;
};
