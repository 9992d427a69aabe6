// Memory per listed row: the resident size before and after 100,000 recorded readings are
// added to the dashboard's record table, as the reader's rows arrive.
#include <malloc.h>

#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench_support.h"
#include "common/app_state.h"
#include "common/date_time_text.h"
#include "records/reading_rules.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"

namespace {

// A row as the reading handler lists it: placeholders, a display text with its suffix, the
// band's style, the time of day and today's date.
TableRow recorded_row(int i, const std::string& today) {
  static const double temperatures[] = {35.1, 36.5, 37.5, 38.2};
  const double celsius = temperatures[i % 4];
  const BandLook& look = look_of(*band_of(celsius));
  const std::time_t when = std::time(nullptr) - 100'000 + i;
  return TableRow{{i + 1,
                   {kGuest, kNamePlaceholder, kContactPlaceholder, display_text(celsius, 1) + "°C",
                    look.status, time_text(when), today}},
                  look.row_style,
                  true,
                  {}};
}

}  // namespace

int main(int argc, char** argv) {
  const int kRows = argc > 1 ? std::atoi(argv[1]) : 100'000;
  StationParts parts;
  bench::station_dashboard(parts, "station-bench-row-memory");
  bench::pump_until([] { return false; }, 200);
  const std::string today = today_text();

  malloc_trim(0);
  const long before_kib = bench::current_rss_kib();
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kRows; ++i) {
    parts.dashboard.add_record_row(recorded_row(i, today));
    if (i % 1000 == 999) QCoreApplication::processEvents();
  }
  bench::pump_until([] { return false; }, 200);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  malloc_trim(0);
  const long after_kib = bench::current_rss_kib();

  const double per_row = (after_kib - before_kib) * 1024.0 / kRows;
  std::cout << "row memory: " << kRows << " rows listed, rss " << before_kib / 1024 << " MiB -> "
            << after_kib / 1024 << " MiB = " << per_row << " bytes per row (target <= 1024); "
            << "adding them took " << seconds << " s\n";
  std::cout.flush();
  std::_Exit(parts.dashboard.model->rowCount() == kRows ? 0 : 1);
}
