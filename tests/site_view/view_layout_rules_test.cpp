// The site view's layout rules without a server: the chart's points and scale, steps between
// days, a door's day's pages and blanks, and the words a refused role is told.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "site_view/chart_points.h"
#include "site_view/day_chart_svg.h"
#include "site_view/day_steps.h"
#include "site_view/pages.h"
#include "site_view/role_access.h"

namespace {

Record reading(const std::string& time, const std::string& temp, const std::string& status) {
  return {"GUEST", "NAME", "CONTACT", temp, status, time, "30-12-2026"};
}

std::vector<const Record*> pointers(const std::vector<Record>& records) {
  std::vector<const Record*> all;
  for (const Record& r : records) all.push_back(&r);
  return all;
}

TEST(ChartPoints, EveryReadingUpToTheLimitThenEachMinutesExtremes) {
  std::vector<Record> records;
  for (std::size_t i = 0; i < kEveryReadingAtMost; ++i) {
    char time[16];
    std::snprintf(time, sizeof time, "%02zu:%02zu:%02zu", 6 + i / 3600 % 12, i / 60 % 60, i % 60);
    records.push_back(reading(time, i % 2 ? "36.5°C" : "97.7°F", "NORMAL"));
  }
  EXPECT_EQ(chart_points(pointers(records)).size(), kEveryReadingAtMost);
  // One more, and three HIGH readings in one minute: now only each minute's extremes.
  records.push_back(reading("05:00:00", "36.6°C", "NORMAL"));
  for (const char* temp : {"38.0°C", "42.1°C", "38.1°C"})
    records.push_back(reading("05:59:10", temp, "HIGH"));
  const std::vector<ChartPoint> points = chart_points(pointers(records));
  EXPECT_LT(points.size(), records.size());
  std::vector<std::string> high;
  for (const ChartPoint& p : points)
    if (p.band == Band::High) high.push_back(p.label);
  EXPECT_EQ(high,
            (std::vector<std::string>{"05:59:10, 38.0°C, HIGH (coldest of 3 in the minute)",
                                      "05:59:10, 42.1°C, HIGH (warmest of 3 in the minute)"}));
  EXPECT_EQ(points.front().label, "05:00:00, 36.6°C, NORMAL");  // alone in its minute
}

TEST(ChartPoints, UnreadableReadingsAreNoPoints) {
  const std::vector<Record> records = {
      reading("08:00:00", "warm", "NORMAL"), reading("8:00", "36.5°C", "NORMAL"),
      reading("08:00:00", "36.5°C", "FINE"), reading("08:00:01", "98.1°F", "NORMAL")};
  const std::vector<ChartPoint> points = chart_points(pointers(records));
  ASSERT_EQ(points.size(), 1u);
  EXPECT_NEAR(points[0].celsius, (98.1 - 32) / 1.8, 1e-9);
}

TEST(DayCharts, OneScaleInEitherUnit) {
  const std::vector<Record> records = {reading("08:00:00", "37.0°C", "NORMAL"),
                                       reading("09:00:00", "98.6°F", "NORMAL")};
  for (const ChartUnit unit : {ChartUnit::Celsius, ChartUnit::Fahrenheit}) {
    const std::string html = day_charts_html(records, unit).str();
    std::vector<std::string> heights;
    for (auto at = html.find(" cy=\""); at != std::string::npos; at = html.find(" cy=\"", at + 1))
      heights.push_back(html.substr(at + 5, html.find('"', at + 5) - at - 5));
    ASSERT_EQ(heights.size(), 2u);
    EXPECT_EQ(heights[0], heights[1]);
    EXPECT_NE(html.find(std::string(">") + unit_text(unit) + "</text>"), std::string::npos);
  }
  EXPECT_NE(day_charts_html(records, ChartUnit::Fahrenheit).str().find(">100.4 °F<"),
            std::string::npos);
}

TEST(DaySteps, CrossMonthsYearsAndLeapDays) {
  struct Case {
    std::string date;
    int days;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"28-02-2024", 1, "29-02-2024"},  {"28-02-2026", 1, "01-03-2026"},
      {"01-01-2026", -1, "31-12-2025"}, {"31-12-9999", 1, std::nullopt},
      {"01-01-0001", -1, std::nullopt}, {"31-02-2026", 1, std::nullopt},
      {"2026-01-01", 1, std::nullopt},  {"0a-01-2026", 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(day_after(c.date, c.days), c.after) << c.date;
  EXPECT_EQ(typed_record_date("29-02-2024"), "29-02-2024");
  EXPECT_EQ(typed_record_date("29-02-2026"), std::nullopt);
}

TEST(DoorDayPage, PagesFromOneAndPlaceholdersAsBlanks) {
  DoorPage page;
  page.total = 250;
  page.records = {{"GUEST", "NAME", "CONTACT", "36.5°C", "NORMAL", "08:00:00", "30-12-2026"},
                  {"E7", "<b>A</b>", "0170", "99.1°F", "NORMAL", "07:00:00", "30-12-2026"}};
  EXPECT_EQ(door_pages(0), 1);
  EXPECT_EQ(door_pages(100), 1);
  EXPECT_EQ(door_pages(101), 2);
  const std::string first =
      door_day_page(Viewer{"office", ""}, "door1", "30-12-2026", page, 1).str();
  EXPECT_NE(first.find("250 readings, newest first, page 1 of 3."), std::string::npos);
  EXPECT_NE(first.find("<tr class=\"band-normal\"><td></td><td></td><td></td><td>36.5°C</td>"),
            std::string::npos);
  EXPECT_NE(first.find("<td>E7</td><td>&lt;b&gt;A&lt;/b&gt;</td><td>0170</td><td>99.1°F</td>"),
            std::string::npos);
  EXPECT_EQ(first.find("rel=\"prev\""), std::string::npos);
  const std::string last =
      door_day_page(Viewer{"office", ""}, "door1", "30-12-2026", page, 3).str();
  EXPECT_NE(last.find("page 3 of 3"), std::string::npos);
  EXPECT_EQ(last.find("rel=\"next\""), std::string::npos);
  EXPECT_NE(last.find("page=2\" rel=\"prev\""), std::string::npos);
  EXPECT_NE(last.find("id=\"day-before\" href=\"/door?station=door1&amp;date=2026-12-29\""),
            std::string::npos);
  EXPECT_NE(last.find("id=\"day-after\" href=\"/door?station=door1&amp;date=2026-12-31\""),
            std::string::npos);
}

TEST(RoleAccess, EveryRefusalIsToldInWords) {
  const std::string superuser = "a superuser passes row-level security; it does not sign in here";
  EXPECT_NE(access_end_words(superuser).find("is a superuser"), std::string::npos);
  EXPECT_EQ(access_end_words(superuser).find("row-level"), std::string::npos);
  EXPECT_NE(access_end_words("a BYPASSRLS role passes row-level security; it does not sign in here")
                .find("BYPASSRLS"),
            std::string::npos);
  EXPECT_EQ(access_end_words("anything else"), "This role cannot sign in here.");
}

}  // namespace
