#pragma once
// The readings the site benches store: one a second from midnight, a day after another;
// the reconnect bench fills the site with the same rows, made by generate_series over i.
#include <cstdio>
#include <string>

#include "common/record.h"

namespace bench {

inline Record site_reading(long i) {
  char time[16];
  std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", i / 3600 % 24, i / 60 % 60, i % 60);
  return {kGuest,
          kNamePlaceholder,
          kContactPlaceholder,
          "36.5°C",
          "NORMAL",
          time,
          std::to_string(10 + i / 86400 % 18) + "-12-2026"};
}

}  // namespace bench
