#include "site_view/date_range.h"

#include <chrono>
#include <cstdio>

#include "site_view/pages.h"

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

// The record date dd-mm-yyyy (already checked) as a day.
sys_days day_of(const std::string& record_date) {
  return sys_days{year_month_day{std::chrono::year(std::stoi(record_date.substr(6, 4))),
                                 std::chrono::month(std::stoul(record_date.substr(3, 2))),
                                 std::chrono::day(std::stoul(record_date.substr(0, 2)))}};
}

std::string record_date_at(sys_days day) {
  const year_month_day ymd{day};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(ymd.day()),
                static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year()));
  return text;
}

}  // namespace

std::variant<DateRange, std::string> date_range_of(const std::string& from, const std::string& to) {
  const auto first = record_date_of(from);
  const auto last = record_date_of(to);
  if (!first || !last) return std::string("Pick the first and the last day of the range.");
  const sys_days start = day_of(*first);
  const sys_days end = day_of(*last);
  if (end < start) return std::string("The last day comes before the first. Pick them again.");
  const auto days = (end - start).count() + 1;
  if (days > kLongestRangeDays)
    return "A range is at most a year (" + std::to_string(kLongestRangeDays) + " days); " + *first +
           " to " + *last + " is " + std::to_string(days) + " days. Pick a shorter one.";
  DateRange range;
  for (sys_days day = start; day <= end; day += std::chrono::days(1))
    range.days.push_back(record_date_at(day));
  return range;
}

std::string days_array(const DateRange& range) {
  std::string array = "{";
  for (const std::string& day : range.days) array += (array.size() > 1 ? "," : "") + day;
  return array + "}";
}

std::string picked_days_before(const std::string& record_date, int days) {
  return picked_date_of(record_date_at(day_of(record_date) - std::chrono::days(days)));
}
