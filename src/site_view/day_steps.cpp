#include "site_view/day_steps.h"

#include <chrono>
#include <cstdio>

namespace {

std::optional<std::chrono::year_month_day> day_of(const std::string& date) {
  if (date.size() != 10 || date[2] != '-' || date[5] != '-') return std::nullopt;
  for (const std::size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(date.substr(6, 4))),
                                        std::chrono::month(std::stoul(date.substr(3, 2))),
                                        std::chrono::day(std::stoul(date.substr(0, 2)))};
  if (!day.ok()) return std::nullopt;
  return day;
}

}  // namespace

std::optional<std::string> day_after(const std::string& date, int days) {
  const auto day = day_of(date);
  if (!day) return std::nullopt;
  const std::chrono::year_month_day next{std::chrono::sys_days(*day) + std::chrono::days(days)};
  const int year = static_cast<int>(next.year());
  if (year < 1 || year > 9999) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(next.day()),
                static_cast<unsigned>(next.month()), year);
  return std::string(text);
}

std::optional<std::string> typed_record_date(const std::string& typed) {
  if (!day_of(typed)) return std::nullopt;
  return typed;
}
