#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "common/record.h"
#include "records/reading_rules.h"

// The points of a day's temperatures chart: every reading while the day holds few enough to
// draw one by one, else each band's coldest and warmest reading of each minute, so that no
// HIGH reading hides behind a middle value.

inline constexpr std::size_t kEveryReadingAtMost = 5760;  // one every 15 s for a whole day

struct ChartPoint {
  int second = 0;  // of the day
  double celsius = 0;
  Band band = Band::Normal;
  std::string label;  // what hovering it says: time, the temperature as stored, status
};

// The points of the records whose temperature, status and time can be read, in time order.
std::vector<ChartPoint> chart_points(const std::vector<const Record*>& records);

// The scale a chart is drawn on: °F readings converted to °C, or the other way.
enum class ChartUnit { Celsius, Fahrenheit };
double in_unit(double celsius, ChartUnit unit);
const char* unit_text(ChartUnit unit);
