#pragma once
// Today's records listed in the dashboard's table as start-up lists them, waited for.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "shell/ui/dashboard.h"
#include "support/qt_app.h"

inline void list_todays_rows_now(Dashboard& dashboard, const std::string& database_path) {
  auto listed = std::make_shared<bool>(false);
  dashboard.list_rows_below(todays_rows(database_path), [listed] { *listed = true; });
  EXPECT_TRUE(pump_until([&] { return *listed; }, 20'000));
}
