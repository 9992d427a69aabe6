#pragma once
#include <string>

#include "history/day_chart_data.h"

// Opens a new window "Readings of <date>" charting the day: temperatures over the day and
// readings per hour, by band.
void readings_chart(const std::string& date, const DayChartData& data);
