#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "site_view/date_range.h"
#include "site_view/site_reads.h"

// The search for a person over a range of days: the employee ID, name or contact that holds
// the words, in any case, at every door the role may read (row-level security decides),
// newest first. The trigram indexes of the site's SQL (step 7) find the rows.

// Shorter words cannot use the trigram indexes, so every row would be read.
inline constexpr std::size_t kShortestSearch = 3;
inline constexpr std::size_t kLongestSearch = 100;
inline constexpr int kSearchPageHits = 50;
// Words that nearly every row holds would have the search read most of the site, holding the
// role's connection: it stops after this and says so.
inline constexpr int kSearchMostMs = 5000;

// The placeholders (kGuest, kNamePlaceholder, kContactPlaceholder) are no one's: left out as
// the indexes leave them out, so each part of the condition uses its index.
// $1 the range's days (text[]), $2 the ILIKE pattern, $3 how many, $4 how many to skip; one
// site's search takes its name as $5.
#define MERIDAL_SEARCH(site_filter)                                                                  \
  "SELECT site, station, employee_id, name, contact, temp, status, \"time\", \"date\" "              \
  "FROM site_records WHERE \"date\" = ANY($1::text[]) " site_filter                                  \
  "AND ((employee_id ILIKE $2 AND employee_id <> 'GUEST') OR (name ILIKE $2 AND name <> 'NAME') "    \
  "OR (contact ILIKE $2 AND contact <> 'CONTACT')) "                                                 \
  "ORDER BY substr(\"date\", 7, 4) DESC, substr(\"date\", 4, 2) DESC, substr(\"date\", 1, 2) DESC, " \
  "\"time\" DESC, station, local_rowid DESC LIMIT $3 OFFSET $4"
inline constexpr const char* kSearchSql = MERIDAL_SEARCH("");
inline constexpr const char* kSiteSearchSql = MERIDAL_SEARCH("AND site = $5 ");
#undef MERIDAL_SEARCH

// The words as an ILIKE pattern that finds them anywhere, their \ % _ as themselves.
std::string contains_pattern(std::string_view words);

struct SearchHits {
  std::vector<SiteRow> rows;  // newest first
  bool more = false;          // a further page has hits
  bool too_long = false;      // stopped after kSearchMostMs, without hits
};
// One page (from 0) of the hits, at the picked site or at every site when it is empty.
SearchHits search_records(PgConnection& site, const std::string& words, const DateRange& range,
                          int page, const std::string& picked = "");
