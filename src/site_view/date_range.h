#pragma once
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A range of days picked as two yyyy-mm-dd texts (the date inputs'), read as the records'
// dd-mm-yyyy days it holds. The records' dates are text that does not sort as dates, so a
// range is read as the list of its days: "date" = ANY(list) uses the date index.

// The longest range: a year, a leap year's too.
inline constexpr int kLongestRangeDays = 366;

struct DateRange {
  std::vector<std::string> days;  // dd-mm-yyyy, the first first
  const std::string& first() const { return days.front(); }
  const std::string& last() const { return days.back(); }
};

// The range from one day to another, both included; otherwise the words that say why not
// (a day that is none, the last before the first, longer than a year).
std::variant<DateRange, std::string> date_range_of(const std::string& from, const std::string& to);
// A form's range from one day to another (form.range), or the words why there is none
// (form.problem).
template <typename Form>
void set_range(Form& form, const std::string& from, const std::string& to) {
  auto range = date_range_of(from, to);
  if (auto* problem = std::get_if<std::string>(&range))
    form.problem = std::move(*problem);
  else
    form.range = std::move(std::get<DateRange>(range));
}
// The days as a PostgreSQL text[] literal, for a parameter "$n::text[]".
std::string days_array(const DateRange& range);
// The picker's yyyy-mm-dd of the day `days` before the record date dd-mm-yyyy.
std::string picked_days_before(const std::string& record_date, int days);
