#include "site_view/site_search.h"

#include <optional>

#include "site/pg_connection.h"
#include "site_view/bounded_read.h"

std::string contains_pattern(std::string_view words) {
  std::string pattern = "%";
  for (const char c : words) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  return pattern + "%";
}

SearchHits search_records(PgConnection& site, const std::string& words, const DateRange& range,
                          int page, const std::string& picked) {
  SearchHits hits;
  // One more than a page says whether a further page has any.
  std::vector<std::string> parameters{days_array(range), contains_pattern(words),
                                      std::to_string(kSearchPageHits + 1),
                                      std::to_string(static_cast<long>(page) * kSearchPageHits)};
  if (!picked.empty()) parameters.push_back(picked);
  const std::optional<PgResult> read = bounded_read(site, kSearchMostMs, [&] {
    return site.query(picked.empty() ? kSearchSql : kSiteSearchSql, parameters);
  });
  if (!read) {
    hits.too_long = true;
    return hits;
  }
  const PgResult& rows = *read;
  for (int r = 0; r < rows.rows() && r < kSearchPageHits; ++r)
    hits.rows.push_back({rows.text(r, 1),
                         Record{rows.text(r, 2), rows.text(r, 3), rows.text(r, 4), rows.text(r, 5),
                                rows.text(r, 6), rows.text(r, 7), rows.text(r, 8)},
                         rows.text(r, 0)});
  hits.more = rows.rows() > kSearchPageHits;
  return hits;
}
