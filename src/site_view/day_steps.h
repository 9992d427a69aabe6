#pragma once
#include <optional>
#include <string>

// Steps between days, on the records' dd-mm-yyyy texts, for the previous and next day links.

// The day `days` after date (before it when negative); nothing when date is no real day.
std::optional<std::string> day_after(const std::string& date, int days);
// A typed dd-mm-yyyy as the records' date; nothing when it is no real day.
std::optional<std::string> typed_record_date(const std::string& typed);
