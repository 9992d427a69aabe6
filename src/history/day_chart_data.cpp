/*
 * Turns a day's stored records into what a chart draws: points per band and minute, counts per
 * hour, and the limits of both axes. day_chart_data parses each record's temperature, time and
 * status, sorts the usable ones by band and then has by_minute condense each band. The parsers
 * return nothing for text they do not fully understand, and such a record is only counted as left
 * out. The remaining functions write the tick positions and texts for the finished data.
 */
#include "history/day_chart_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view kCelsius = "°C";
constexpr std::string_view kFahrenheit = "°F";
// A day whose readings span at least this long is charted whole.
constexpr int kMostOfTheDay = 12 * 3600;
// A shorter time axis would have no room to tell its readings apart.
constexpr int kNarrowestAxis = 60;
constexpr double kCelsiusMargin = 0.5;
constexpr int kMostTicks = 12;

std::optional<double> number(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one finite number. A space left before the unit, as in "36.5 °C", stops
  // the parse early and rejects the value, and so does "inf", which from_chars itself accepts.
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

std::optional<int> two_digits(std::string_view text, int below) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9')
    return std::nullopt;
  const int value = (text[0] - '0') * 10 + (text[1] - '0');
  if (value >= below) return std::nullopt;
  return value;
}

// The time axis: first to last reading, the whole day when they span most of it.
void set_time_axis(DayChartData& data, int first, int last) {
  if (last - first >= kMostOfTheDay) return;
  data.axis_from = first;
  data.axis_to = last;
  if (data.axis_to - data.axis_from < kNarrowestAxis) {
    // Close to midnight the axis is moved back instead of running past the end of the day: a
    // single reading at 86390 gives 86340 to 86400.
    data.axis_to = std::min(data.axis_from + kNarrowestAxis, kSecondsPerDay);
    data.axis_from = data.axis_to - kNarrowestAxis;
  }
}

struct Reading {
  int second;
  double celsius;
};

// One point per minute that has readings, in time order.
std::vector<MinutePoint> by_minute(std::vector<Reading> readings) {
  // Within a minute the order is by temperature, not by time. That puts the coldest reading first,
  // the warmest last and the median in the middle of each group.
  std::sort(readings.begin(), readings.end(), [](const Reading& a, const Reading& b) {
    return std::pair(a.second / 60, a.celsius) < std::pair(b.second / 60, b.celsius);
  });
  std::vector<MinutePoint> points;
  for (auto first = readings.begin(); first != readings.end();) {
    const int minute = first->second / 60;
    const auto end = std::find_if(first, readings.end(),
                                  [minute](const Reading& r) { return r.second / 60 != minute; });
    const auto count = end - first;
    const auto middle = first + count / 2;
    // For 36.5, 36.7, 36.9 and 37.1 the count is 4 and middle points at 36.9, so the median is the
    // mean of 36.7 and 36.9, which is 36.8.
    const double median =
        count % 2 ? middle->celsius : (std::prev(middle)->celsius + middle->celsius) / 2;
    // The group is sorted by temperature, so its time span has to be searched for. The point sits
    // halfway: readings at 3605 and 3650 give 3627.
    const auto [earliest, latest] = std::minmax_element(
        first, end, [](const Reading& a, const Reading& b) { return a.second < b.second; });
    points.push_back({(earliest->second + latest->second) / 2, median, first->celsius,
                      std::prev(end)->celsius, static_cast<int>(count)});
    first = end;
  }
  return points;
}

std::string clock_seconds(int second) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", second / 3600 % 100, second / 60 % 60,
                second % 60);
  return text;
}

}  // namespace

std::optional<double> stored_celsius(const std::string& temp) {
  const std::string_view text(temp);
  const auto unit = [&](std::string_view suffix) {
    // The text must be longer than the unit, so a bare unit is not taken for a temperature.
    return text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
  };
  if (unit(kCelsius)) return number(text.substr(0, text.size() - kCelsius.size()));
  if (!unit(kFahrenheit)) return std::nullopt;
  const std::optional<double> fahrenheit = number(text.substr(0, text.size() - kFahrenheit.size()));
  if (!fahrenheit) return std::nullopt;
  // 98.6 °F becomes 66.6 / 1.8, which is 37 °C.
  return (*fahrenheit - 32.0) / 1.8;
}

std::optional<int> second_of_day(const std::string& time) {
  const std::string_view text(time);
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  const auto hours = two_digits(text.substr(0, 2), 24);
  const auto minutes = two_digits(text.substr(3, 2), 60);
  const auto seconds = two_digits(text.substr(6, 2), 60);
  if (!hours || !minutes || !seconds) return std::nullopt;
  // "12:34:56" gives (12 * 60 + 34) * 60 + 56 = 45296. "24:00:00" has already been refused, which
  // keeps the result below 86400 and the hour index below 24.
  return (*hours * 60 + *minutes) * 60 + *seconds;
}

std::optional<Band> band_named(const std::string& status) {
  for (const Band band : {Band::Low, Band::Normal, Band::Slight, Band::High})
    if (status == look_of(band).status) return band;
  return std::nullopt;
}

DayChartData day_chart_data(std::size_t count,
                            const std::function<const Record&(std::size_t)>& record) {
  DayChartData data;
  data.listed = count;
  std::array<std::vector<Reading>, kBands> readings;
  // Start values that any usable reading replaces; last stays at -1 when there is none, and the
  // time axis then keeps its default.
  int first = kSecondsPerDay, last = -1;
  // Starting from the band limits keeps both inside the temperature axis even when the readings
  // lie close together or are missing.
  double coldest = kNormalFrom, warmest = kHighFrom;
  for (std::size_t i = 0; i < count; ++i) {
    const Record& r = record(i);
    const std::optional<double> celsius = stored_celsius(r.temp);
    const std::optional<int> second = second_of_day(r.time);
    const std::optional<Band> band = band_named(r.status);
    // One unreadable field is enough to leave the record out of the points, the counts and both
    // axes.
    if (!celsius || !second || !band) {
      ++data.left_out;
      continue;
    }
    const auto b = static_cast<std::size_t>(*band);
    readings[b].push_back({*second, *celsius});
    ++data.per_hour[b][static_cast<std::size_t>(*second / 3600)];
    ++data.totals[b];
    first = std::min(first, *second);
    last = std::max(last, *second);
    coldest = std::min(coldest, *celsius);
    warmest = std::max(warmest, *celsius);
  }
  for (std::size_t b = 0; b < kBands; ++b) data.points[b] = by_minute(std::move(readings[b]));
  if (last >= 0) set_time_axis(data, first, last);
  // Rounded out to half degrees, with room around the band limits and the points.
  data.celsius_from = std::floor((coldest - kCelsiusMargin) * 2) / 2;
  // A warmest value of 38.2 gives 38.7 with the margin, doubled 77.4, rounded up 78, and so a
  // limit of 39.
  data.celsius_to = std::ceil((warmest + kCelsiusMargin) * 2) / 2;
  return data;
}

std::string clock_text(int second) { return clock_seconds(second).substr(0, 5); }

std::vector<int> time_ticks(int from, int to) {
  static constexpr int kSteps[] = {60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600};
  int step = kSteps[std::size(kSteps) - 1];
  for (const int candidate : kSteps) {
    // A quotient below 12 allows at most 12 ticks, both ends included. An hour's span gives 12 at
    // 300 seconds, which is too many, and 6 at 600, so the step is 600.
    if ((to - from) / candidate < kMostTicks) {
      step = candidate;
      break;
    }
  }
  std::vector<int> ticks;
  // Begins at the first multiple of the step that is not before from: with a step of 600, 3700
  // leads to 4200. Ticks thus fall on round clock times.
  for (int tick = (from + step - 1) / step * step; tick <= to; tick += step) ticks.push_back(tick);
  return ticks;
}

std::string point_tooltip(const MinutePoint& point, Band band) {
  const std::string status = look_of(band).status;
  // A single reading has an exact time, shown with seconds. For several, the second is only the
  // middle of their span, so the text stops at the minute.
  if (point.readings == 1)
    return clock_seconds(point.second) + ", " + celsius_display(point.median) + " °C, " + status;
  return clock_text(point.second) + ", " + std::to_string(point.readings) + " readings, median " +
         celsius_display(point.median) + " °C (" + celsius_display(point.coldest) + " to " +
         celsius_display(point.warmest) + " °C), " + status;
}
