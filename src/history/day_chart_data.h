#pragma once
// What the chart of a day shows, worked out from the listed records alone: pure, no widgets.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/record.h"
#include "records/reading_rules.h"

inline constexpr int kSecondsPerDay = 24 * 3600;
inline constexpr std::size_t kBands = 4;
inline constexpr std::size_t kHours = 24;

// The readings of one band within one minute, as one point: midway between the earliest and
// the latest of them (a lone reading keeps its own second), at their median.
struct MinutePoint {
  int second = 0;
  double median = 0;  // °C
  double coldest = 0;
  double warmest = 0;
  int readings = 0;
  bool operator==(const MinutePoint&) const = default;
};

struct DayChartData {
  std::array<std::vector<MinutePoint>, kBands> points;     // by Band, in time order
  std::array<std::array<int, kHours>, kBands> per_hour{};  // readings per hour, by Band
  std::array<int, kBands> totals{};                        // readings of the day, by Band
  std::size_t listed = 0;                                  // rows offered
  std::size_t left_out = 0;  // rows whose temperature, status or time is not readable
  int axis_from = 0;         // time axis, in seconds of the day
  int axis_to = kSecondsPerDay;
  double celsius_from = 35.5;  // temperature axis: the band limits and every point
  double celsius_to = 38.5;
};

// "36.5°C" or "97.8°F" as stored, in °C; nothing for any other text or a value that is not finite.
std::optional<double> stored_celsius(const std::string& temp);
// "HH:MM:SS" on the 24-hour clock; nothing for any other text.
std::optional<int> second_of_day(const std::string& time);
// The band whose status text this is; nothing for any other text.
std::optional<Band> band_named(const std::string& status);

// The chart of `count` listed records, `record(i)` giving the i-th.
DayChartData day_chart_data(std::size_t count,
                            const std::function<const Record&(std::size_t)>& record);

// "HH:MM", "24:00" at the end of the day.
std::string clock_text(int second);
// Labelled ticks of the time axis at round steps between from and to, at most a dozen.
std::vector<int> time_ticks(int from, int to);
// What hovering a point says: its time, temperature and status, and for several readings
// how many and their range.
std::string point_tooltip(const MinutePoint& point, Band band);
