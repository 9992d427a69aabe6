#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

// At head office each site's records come by logical replication, one subscription a
// site: whether each link is up, from pg_stat_subscription, which every role may read.

class PgConnection;

// The site a subscription brings, from its name; nothing for a subscription of no site.
std::optional<std::string> site_of_subscription(const std::string& subscription);

struct SiteLink {
  std::string site;
  bool worker = false;  // an apply worker runs
  // When the last message came from the site (the later of the last message and of the
  // latest end reported), on this host's clock; nothing when none came yet.
  std::optional<std::chrono::system_clock::time_point> heard_at;
};

// A link with a worker that has heard from its site within this long is up.
inline constexpr std::chrono::seconds kLinkQuietest{120};

bool link_up(const SiteLink& link, std::chrono::system_clock::time_point now);
// "The link from A to head office is up, last message 5 s ago" or "… is down since HH:MM"
// (the host's time zone), "… is down, nothing came from it yet".
std::string link_line(const SiteLink& link, std::chrono::system_clock::time_point now);

// The longest the sites of the links may take to read (the table held by a long lock).
inline constexpr int kLinkSitesMostMs = 1000;

// Every site's link whose rows the role reads, by site; none outside head office.
std::vector<SiteLink> site_links(PgConnection& site);
