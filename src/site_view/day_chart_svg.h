#pragma once
#include <string>
#include <vector>

#include "common/record.h"
#include "site_view/chart_points.h"
#include "site_view/html.h"

// The charts of a day as the station draws them, made on the server as SVG: the temperatures
// over the day on one scale (see chart_points.h), with the band limits; and the readings per
// hour, stacked by band. Colours from the band table; no script, no style attribute.

// The temperatures chart draws readings within these only (68–113 °F), so that a door's
// absurd value cannot stretch its axis; under it a line says how many were left out.
inline constexpr int kChartColdest = 20;  // °C
inline constexpr int kChartWarmest = 45;  // °C

// Both charts of the day's records, with that line between them when any was left out.
Html day_charts_html(const std::vector<Record>& records, ChartUnit unit = ChartUnit::Celsius);
