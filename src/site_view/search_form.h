#pragma once
#include <map>
#include <optional>
#include <string>

#include "site_view/date_range.h"

// What the search page was asked, from its query: the words (q), the range's first and last
// day as the date inputs send them (from, to: yyyy-mm-dd) and the page (from 0).

// Days a range without its own first day reaches back from today.
inline constexpr int kSearchDefaultDays = 30;

struct SearchAsked {
  std::string words;  // trimmed of spaces
  std::string from;   // yyyy-mm-dd, as the form shows it again
  std::string to;
  int page = 0;
  bool searched = false;  // words were given: hits are wanted
};

struct SearchForm {
  SearchAsked asked;
  std::optional<DateRange> range;  // when the search can run
  std::string problem;             // otherwise, what to tell
};

// today is the records' dd-mm-yyyy of the view's today.
SearchForm read_search_form(const std::map<std::string, std::string>& query,
                            const std::string& today);
