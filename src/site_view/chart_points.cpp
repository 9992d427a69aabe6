#include "site_view/chart_points.h"

#include <algorithm>
#include <map>
#include <optional>

#include "history/day_chart_data.h"

namespace {

struct Reading {
  int second;
  double celsius;
  Band band;
  const Record* record;
};

std::string label_of(const Reading& reading, const std::string& extra = "") {
  return reading.record->time + ", " + reading.record->temp + ", " + reading.record->status + extra;
}

}  // namespace

std::vector<ChartPoint> chart_points(const std::vector<const Record*>& records) {
  std::vector<Reading> readings;
  for (const Record* record : records) {
    const std::optional<double> celsius = stored_celsius(record->temp);
    const std::optional<int> second = second_of_day(record->time);
    const std::optional<Band> band = band_named(record->status);
    if (celsius && second && band) readings.push_back({*second, *celsius, *band, record});
  }
  std::sort(readings.begin(), readings.end(),
            [](const Reading& a, const Reading& b) { return a.second < b.second; });
  std::vector<ChartPoint> points;
  if (readings.size() <= kEveryReadingAtMost) {
    for (const Reading& r : readings) points.push_back({r.second, r.celsius, r.band, label_of(r)});
    return points;
  }
  // The extremes of each band and minute, with how many readings they stand for.
  struct Extremes {
    Reading coldest, warmest;
    int readings;
  };
  std::map<std::pair<int, Band>, Extremes> minutes;
  for (const Reading& r : readings) {
    Extremes& e = minutes.try_emplace({r.second / 60, r.band}, Extremes{r, r, 0}).first->second;
    ++e.readings;
    if (r.celsius < e.coldest.celsius) e.coldest = r;
    if (r.celsius > e.warmest.celsius) e.warmest = r;
  }
  for (const auto& [key, e] : minutes) {
    const std::string of = " of " + std::to_string(e.readings) + " in the minute)";
    if (e.readings == 1) {
      points.push_back({e.warmest.second, e.warmest.celsius, e.warmest.band, label_of(e.warmest)});
      continue;
    }
    if (e.coldest.celsius == e.warmest.celsius) {
      points.push_back(
          {e.warmest.second, e.warmest.celsius, e.warmest.band,
           label_of(e.warmest, " (all " + std::to_string(e.readings) + " in the minute)")});
      continue;
    }
    points.push_back({e.coldest.second, e.coldest.celsius, e.coldest.band,
                      label_of(e.coldest, " (coldest" + of)});
    points.push_back({e.warmest.second, e.warmest.celsius, e.warmest.band,
                      label_of(e.warmest, " (warmest" + of)});
  }
  std::stable_sort(points.begin(), points.end(),
                   [](const ChartPoint& a, const ChartPoint& b) { return a.second < b.second; });
  return points;
}

double in_unit(double celsius, ChartUnit unit) {
  return unit == ChartUnit::Celsius ? celsius : celsius * 1.8 + 32.0;
}

const char* unit_text(ChartUnit unit) { return unit == ChartUnit::Celsius ? "°C" : "°F"; }
