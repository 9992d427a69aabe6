#pragma once
// A busy day of readings as a station at a door records it, for pictures and benches:
// arrivals from 06:30 to 18:30 with a rush around 08:00, mostly NORMAL with now and then a
// LOW, SLIGHT or HIGH, the whole NORMAL band creeping down by 0.3 °C over the day as a sensor
// that needs calibration does, and the device switched to °F over lunch.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/record.h"
#include "records/reading_rules.h"

inline std::vector<Record> realistic_day(const std::string& date, int readings) {
  std::mt19937 random(20240305);
  std::normal_distribution<double> rush(8 * 3600, 1500);
  std::uniform_int_distribution<int> open_hours(6 * 3600 + 1800, 18 * 3600 + 1800);
  std::normal_distribution<double> body(36.75, 0.3);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<int> seconds;
  for (int i = 0; i < readings; ++i) {
    const int second = i % 3 == 0 ? static_cast<int>(rush(random)) : open_hours(random);
    seconds.push_back(std::clamp(second, 0, 24 * 3600 - 1));
  }
  std::sort(seconds.begin(), seconds.end());
  std::vector<Record> day;
  day.reserve(seconds.size());
  for (const int second : seconds) {
    double celsius = body(random) - 0.3 * (second - 6 * 3600) / (12 * 3600.0);
    const int odd = percent(random);
    if (odd < 2) {
      celsius = 38.0 + percent(random) / 50.0;  // a fever
    } else if (odd < 5) {
      celsius = 35.2 + percent(random) / 150.0;  // cold from outside
    }
    const bool fahrenheit = second >= 12 * 3600 && second < 13 * 3600;
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", second / 3600, second / 60 % 60,
                  second % 60);
    day.push_back(Record{kGuest, kNamePlaceholder, kContactPlaceholder,
                         display_text(celsius, fahrenheit ? 0 : 1) + (fahrenheit ? "°F" : "°C"),
                         look_of(*band_of(celsius)).status, time, date});
  }
  return day;
}
