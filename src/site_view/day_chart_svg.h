#pragma once
#include <string>

#include "history/day_chart_data.h"

// The chart of a day as the station draws it, made on the server as SVG: the temperatures
// over the day, one point per band and minute, with the band limits; and the readings per
// hour, stacked by band. Colours from the band table; no script, no style attribute.
std::string temperatures_svg(const DayChartData& data);
std::string readings_per_hour_svg(const DayChartData& data);
