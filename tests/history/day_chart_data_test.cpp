/*
 * Checks the step that turns a day's listed records into chart data, with no window involved. The
 * first tests cover the two text readers, for stored temperatures and clock times, which answer
 * with an empty optional when the text does not fit. The next ones build records with at(), pass
 * them through chart_of() and compare the points, totals, hourly bars and axis limits. The last
 * ones cover the tick positions, clock labels and tooltip texts made from such numbers. Times are
 * seconds since midnight throughout.
 */
#include "history/day_chart_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <optional>

#include "history_test_support.h"

using history_test::make_record;

namespace {

// The lambda's explicit return type matters: without it the lambda would return a copy of the
// record and not a reference into the vector.
DayChartData chart_of(const std::vector<Record>& records) {
  return day_chart_data(records.size(), [&](std::size_t i) -> const Record& { return records[i]; });
}

const std::vector<MinutePoint>& band_points(const DayChartData& data, Band band) {
  return data.points[static_cast<std::size_t>(band)];
}

Record at(const char* time, const char* temp, const char* status) {
  return make_record("GUEST", temp, time, "05-03-2024", status);
}

TEST(StoredCelsius, ReadsCelsiusAndConvertsFahrenheitAndNothingElse) {
  // The number must touch its unit and nothing may follow the unit, so a space on either side is
  // refused. 97.7°F gives (97.7 - 32) / 1.8 = 36.5.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"36.5°C", 36.5},
      {"97.7°F", 36.5},
      {"100.°F", (100.0 - 32) / 1.8},
      {"-5.0°C", -5.0},
      {"38°C", 38.0},
      {"36.5", std::nullopt},
      {"36.5 °C", std::nullopt},
      {"36,5°C", std::nullopt},
      {"°C", std::nullopt},
      {"abc°C", std::nullopt},
      {"nan°C", std::nullopt},
      {"inf°F", std::nullopt},
      {"36.5°K", std::nullopt},
      {"36.5°C ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    const std::optional<double> celsius = stored_celsius(text);
    // Must stop the test on a mismatch, because the next step dereferences celsius whenever a
    // value is expected.
    ASSERT_EQ(celsius.has_value(), expected.has_value()) << text;
    if (expected) {
      EXPECT_NEAR(*celsius, *expected, 1e-9) << text;
    }
  }
}

TEST(SecondOfDay, ReadsOnlyTheTwentyFourHourClock) {
  // Two digits are required in each part: 1:02:03 is refused, while 08:01:02 gives 28800 + 62 =
  // 28862.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"00:00:00", 0},
      {"08:01:02", 8 * 3600 + 62},
      {"23:59:59", 86399},
      {"24:00:00", std::nullopt},
      {"12:60:00", std::nullopt},
      {"12:00:60", std::nullopt},
      {"1:02:03", std::nullopt},
      {"12:00", std::nullopt},
      {"12:00:00 ", std::nullopt},
      {"12-00-00", std::nullopt},
      {"ab:cd:ef", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(second_of_day(text), expected) << text;
}

TEST(DayChartData, PointsHoldTheListedReadingsByBandAndMinute) {
  const std::vector<Record> records = {
      at("08:00:10", "36.5°C", "NORMAL"),
      at("08:00:50", "36.9°C", "NORMAL"),  // same minute: one point at the median
      at("08:00:20", "36.7°C", "NORMAL"),
      at("08:00:30", "38.4°C", "HIGH"),    // same minute, other band: a point of its own
      at("09:15:00", "97.7°F", "NORMAL"),  // converted
      at("07:59:59", "35.1°C", "LOW"),
      at("12:30:00", "37.5°C", "SLIGHT"),
      at("12:30:40", "37.9°C", "SLIGHT"),  // even count: the mean of the middle two
  };
  const DayChartData data = chart_of(records);

  EXPECT_EQ(band_points(data, Band::Low),
            (std::vector<MinutePoint>{{7 * 3600 + 3599, 35.1, 35.1, 35.1, 1}}));
  const auto& normal = band_points(data, Band::Normal);
  ASSERT_EQ(normal.size(), 2u);
  // A shared point sits halfway between its earliest and latest reading: seconds 10 and 50 give
  // 30, where the mean of 10, 50 and 20 would not. The values after it are median, lowest, highest
  // and number of readings.
  EXPECT_EQ(normal[0], (MinutePoint{8 * 3600 + 30, 36.7, 36.5, 36.9, 3}));
  EXPECT_EQ(normal[1].second, 9 * 3600 + 15 * 60);
  EXPECT_NEAR(normal[1].median, 36.5, 1e-9);
  EXPECT_EQ(normal[1].readings, 1);
  EXPECT_EQ(band_points(data, Band::High),
            (std::vector<MinutePoint>{{8 * 3600 + 30, 38.4, 38.4, 38.4, 1}}));
  const auto& slight = band_points(data, Band::Slight);
  ASSERT_EQ(slight.size(), 1u);
  EXPECT_EQ(slight[0].second, 12 * 3600 + 30 * 60 + 20);
  // The mean of 37.5 and 37.9, compared with a tolerance because neither is exact in binary.
  EXPECT_NEAR(slight[0].median, 37.7, 1e-9);
  EXPECT_EQ(slight[0].readings, 2);

  // In the order Low, Normal, Slight, High, adding up to the eight records.
  EXPECT_EQ(data.totals, (std::array<int, kBands>{1, 4, 2, 1}));
  // Merging readings into points must lose none: Normal has points of 3 and 1 readings for its
  // total of 4.
  for (std::size_t b = 0; b < kBands; ++b) {
    int in_points = 0;
    for (const MinutePoint& point : data.points[b]) in_points += point.readings;
    EXPECT_EQ(in_points, data.totals[b]);
  }
  EXPECT_EQ(data.per_hour[static_cast<std::size_t>(Band::Normal)][8], 3);
  EXPECT_EQ(data.per_hour[static_cast<std::size_t>(Band::Normal)][9], 1);
  EXPECT_EQ(data.per_hour[static_cast<std::size_t>(Band::Low)][7], 1);
  EXPECT_EQ(data.left_out, 0u);
  EXPECT_EQ(data.listed, records.size());
  // The axis follows the readings and not the points: it ends at 12:30:40, though the last point
  // lies at 12:30:20.
  EXPECT_EQ(data.axis_from, 7 * 3600 + 3599);
  EXPECT_EQ(data.axis_to, 12 * 3600 + 30 * 60 + 40);
  // The readings run from 35.1 to 38.4, so the scale leaves 0.6 degrees on both sides and ends on
  // half degrees.
  EXPECT_EQ(data.celsius_from, 34.5);
  EXPECT_EQ(data.celsius_to, 39.0);
}

TEST(DayChartData, OddRowsAreCountedOutNeverGuessed) {
  const std::vector<Record> records = {
      at("08:00:00", "36.5°C", "NORMAL"),
      at("08:00:00", "36.5", "NORMAL"),  // no unit
      at("08:00:00", "hot°C", "NORMAL"),
      at("8:00", "36.5°C", "NORMAL"),
      at("25:00:00", "36.5°C", "NORMAL"),
      at("08:00:00", "36.5°C", "normal"),  // no such status
      Record{},                            // a row of a table of another shape: all empty
      at("13:00:00", "99.0°F", "SLIGHT"),
  };
  const DayChartData data = chart_of(records);
  EXPECT_EQ(data.listed, 8u);
  // Two of the eight rows can be drawn, the first and the last. The others still count as listed.
  EXPECT_EQ(data.left_out, 6u);
  EXPECT_EQ(data.totals, (std::array<int, kBands>{0, 1, 1, 0}));
  int in_bars = 0;
  for (const auto& hours : data.per_hour) in_bars += std::accumulate(hours.begin(), hours.end(), 0);
  EXPECT_EQ(in_bars, 2);
  // A refused time must not stretch the axis: 25:00:00 leaves the end at 13:00.
  EXPECT_EQ(data.axis_from, 8 * 3600);
  EXPECT_EQ(data.axis_to, 13 * 3600);
}

TEST(DayChartData, AnEmptyDayHasNoPointsAndTheWholeDay) {
  const DayChartData data = chart_of({});
  for (const auto& points : data.points) EXPECT_TRUE(points.empty());
  for (const auto& hours : data.per_hour)
    EXPECT_EQ(std::accumulate(hours.begin(), hours.end(), 0), 0);
  EXPECT_EQ(data.left_out, 0u);
  EXPECT_EQ(data.axis_from, 0);
  // The end is 86400, one more than the largest second a clock time can give.
  EXPECT_EQ(data.axis_to, kSecondsPerDay);
  EXPECT_EQ(data.celsius_from, 35.5);
  EXPECT_EQ(data.celsius_to, 38.5);
}

TEST(DayChartData, TheTimeAxisRunsFromFirstToLastOrOverTheWholeDay) {
  struct Case {
    std::vector<const char*> times;
    int from, to;
  };
  // Twelve hours exactly switches to the whole day, and one second less does not. A single reading
  // at noon gets 60 seconds after it; close to midnight the minute is taken backwards instead,
  // from 86340 to 86400.
  const Case cases[] = {
      {{"11:00:00", "08:00:00"}, 8 * 3600, 11 * 3600},
      {{"06:00:00", "18:00:00"}, 0, kSecondsPerDay},  // twelve hours: most of the day
      {{"06:00:00", "17:59:59"}, 6 * 3600, 18 * 3600 - 1},
      {{"12:00:00"}, 12 * 3600, 12 * 3600 + 60},  // at least a minute wide
      {{"23:59:50", "23:59:55"}, kSecondsPerDay - 60, kSecondsPerDay},
  };
  for (const Case& c : cases) {
    std::vector<Record> records;
    for (const char* time : c.times) records.push_back(at(time, "36.6°C", "NORMAL"));
    const DayChartData data = chart_of(records);
    EXPECT_EQ(data.axis_from, c.from) << c.times.front();
    EXPECT_EQ(data.axis_to, c.to) << c.times.front();
  }
}

TEST(TimeTicks, AtMostADozenRoundTicksWithinTheAxis) {
  EXPECT_EQ(time_ticks(0, kSecondsPerDay),
            (std::vector<int>{0, 10800, 21600, 32400, 43200, 54000, 64800, 75600, 86400}));
  // The axis starts at 08:00:01, so the tick at 08:00 falls outside and the first is 08:10.
  EXPECT_EQ(time_ticks(8 * 3600 + 1, 9 * 3600 + 59),
            (std::vector<int>{8 * 3600 + 600, 8 * 3600 + 1200, 8 * 3600 + 1800, 8 * 3600 + 2400,
                              8 * 3600 + 3000, 9 * 3600}));
  EXPECT_EQ(time_ticks(12 * 3600, 12 * 3600 + 60), (std::vector<int>{12 * 3600, 12 * 3600 + 60}));
  EXPECT_EQ(clock_text(0), "00:00");
  // Seconds are cut off, not rounded: 08:05:59 stays 08:05.
  EXPECT_EQ(clock_text(8 * 3600 + 5 * 60 + 59), "08:05");
  EXPECT_EQ(clock_text(kSecondsPerDay), "24:00");
}

TEST(PointTooltip, SaysTimeTemperatureAndStatus) {
  EXPECT_EQ(point_tooltip({8 * 3600 + 62, 36.55, 36.55, 36.55, 1}, Band::Normal),
            "08:01:02, 36.5 °C, NORMAL");
  // A merged point drops the seconds, so 08:01:30 shows as 08:01, and adds the count and range.
  // The exact tie 39.25 is expected as 39.2.
  EXPECT_EQ(point_tooltip({8 * 3600 + 90, 38.4, 38.1, 39.25, 5}, Band::High),
            "08:01, 5 readings, median 38.4 °C (38.1 to 39.2 °C), HIGH");
}

}  // namespace
