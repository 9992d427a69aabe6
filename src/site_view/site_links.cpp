#include "site_view/site_links.h"

#include <algorithm>
#include <ctime>

#include "common/date_time_text.h"
#include "site/pg_connection.h"
#include "site/site_sql.h"
#include "site_view/bounded_read.h"
#include "site_view/view_log.h"

namespace {

constexpr std::string_view kSubscriptionPrefix = "meridal_site_";

// The age by the database's clock, as for a door's "heard from". Only the main apply worker's row
// (relid NULL): table-copy workers come and go.
constexpr const char* kSiteLinksSql =
    "SELECT p.subname, s.pid IS NOT NULL, "
    "extract(epoch FROM now()) - "
    "extract(epoch FROM greatest(s.last_msg_receipt_time, s.latest_end_time)) "
    "FROM pg_subscription p LEFT JOIN pg_stat_subscription s ON s.subid = p.oid AND s.relid IS NULL "
    "WHERE p.subdbid = (SELECT oid FROM pg_database WHERE datname = current_database()) "
    "ORDER BY p.subname";

// Any login may read the subscriptions, but a site manager sees only their group's sites: only
// the sites whose rows the role reads stay. Bounded, as the table may be held by a long lock;
// then no link is shown rather than another group's.
std::vector<SiteLink> readable_only(PgConnection& site, std::vector<SiteLink> links) {
  if (links.empty()) return links;
  std::vector<std::string> names;
  for (const SiteLink& link : links) names.push_back(link.site);
  const auto rows = bounded_read(site, kLinkSitesMostMs, [&] {
    return site.query(
        "SELECT s FROM unnest($1::text[]) s "
        "WHERE EXISTS (SELECT FROM site_records r WHERE r.site = s)",
        {text_array(names)});
  });
  if (!rows) {
    view_log("the sites of head office's links could not be read in time; no link is shown");
    return {};
  }
  std::vector<std::string> readable;
  for (int r = 0; r < rows->rows(); ++r) readable.push_back(rows->text(r, 0));
  std::erase_if(links, [&](const SiteLink& link) {
    return std::find(readable.begin(), readable.end(), link.site) == readable.end();
  });
  return links;
}

std::string seconds_text(long seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
}

}  // namespace

std::optional<std::string> site_of_subscription(const std::string& subscription) {
  if (subscription.size() <= kSubscriptionPrefix.size() ||
      subscription.compare(0, kSubscriptionPrefix.size(), kSubscriptionPrefix) != 0)
    return std::nullopt;
  return subscription.substr(kSubscriptionPrefix.size());
}

bool link_up(const SiteLink& link, std::chrono::system_clock::time_point now) {
  return link.worker && link.heard_at && now - *link.heard_at < kLinkQuietest;
}

std::string link_line(const SiteLink& link, std::chrono::system_clock::time_point now) {
  const std::string from = "The link from " + link.site + " to head office is ";
  if (link_up(link, now)) {
    const long ago =
        std::max<long>(0, std::chrono::floor<std::chrono::seconds>(now - *link.heard_at).count());
    return from + "up, last message " + seconds_text(ago) + " ago";
  }
  if (!link.heard_at) return from + "down, nothing came from it yet";
  const std::time_t at = std::chrono::system_clock::to_time_t(*link.heard_at);
  return from + "down since " + time_text(at).substr(0, 5) +
         (date_text(at) == date_text(std::chrono::system_clock::to_time_t(now))
              ? ""
              : " on " + date_text(at));
}

std::vector<SiteLink> site_links(PgConnection& site) {
  const PgResult rows = site.query(kSiteLinksSql);
  const auto read_at = std::chrono::system_clock::now();
  std::vector<SiteLink> links;
  for (int r = 0; r < rows.rows(); ++r) {
    const auto name = site_of_subscription(rows.text(r, 0));
    if (!name) continue;
    SiteLink link{*name, rows.text(r, 1) == "t", std::nullopt};
    if (!rows.is_null(r, 2))
      link.heard_at = read_at - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                    std::chrono::duration<double>(std::stod(rows.text(r, 2))));
    links.push_back(std::move(link));
  }
  return readable_only(site, std::move(links));
}
