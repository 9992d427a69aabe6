// The view at head office, its pure parts: a subscription's site, the line of a site's link,
// the site picker and what it keeps, and the Today page's doors keyed by site and door.
#include <gtest/gtest.h>

#include <ctime>

#include "common/date_time_text.h"
#include "site_view/pages.h"
#include "site_view/site_links.h"
#include "site_view/site_pick.h"
#include "site_view/site_reads.h"
#include "site_view/web_text.h"

namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(SiteOfSubscription, OnlyTheSitesOwnName) {
  EXPECT_EQ(site_of_subscription("meridal_site_alpha"), "alpha");
  EXPECT_EQ(site_of_subscription("meridal_site_north_2"), "north_2");
  for (const char* none : {"meridal_site_", "meridal_sitealpha", "other", ""})
    EXPECT_EQ(site_of_subscription(none), std::nullopt) << none;
}

TEST(LinkLine, UpOnlyWithAWorkerThatHeardLately) {
  const auto now = system_clock::from_time_t(1798718400);  // 2026-12-31 12:00 UTC
  const auto hhmm = [](system_clock::time_point at) {
    return time_text(system_clock::to_time_t(at)).substr(0, 5);
  };
  const auto day_before = now - std::chrono::hours(30);
  struct Case {
    bool worker;
    std::optional<system_clock::time_point> heard_at;
    bool up;
    std::string line;
  };
  const std::string from = "The link from north to head office is ";
  const std::vector<Case> cases = {
      {true, now - seconds(5), true, from + "up, last message 5 s ago"},
      {true, now - seconds(119), true, from + "up, last message 1 min ago"},
      {true, now - seconds(120), false, from + "down since " + hhmm(now - seconds(120))},
      {false, now - seconds(5), false, from + "down since " + hhmm(now - seconds(5))},
      {true, std::nullopt, false, from + "down, nothing came from it yet"},
      {false, day_before, false,
       from + "down since " + hhmm(day_before) + " on " +
           date_text(system_clock::to_time_t(day_before))},
  };
  for (const Case& c : cases) {
    const SiteLink link{"north", c.worker, c.heard_at};
    EXPECT_EQ(link_up(link, now), c.up) << c.line;
    EXPECT_EQ(link_line(link, now), c.line);
  }
}

TEST(SitePicker, OnlyWhereThereAreManySitesAndEveryTextEscaped) {
  EXPECT_EQ(site_picker_html({{"site"}, "", "/", {}}).str(), "");
  const SitePick pick{
      {"<b>", "alpha"}, "alpha", "/door", {{"station", "door \"1\""}, {"date", "2026-12-31"}}};
  const std::string html = site_picker_html(pick).str();
  EXPECT_NE(html.find("action=\"/door\""), std::string::npos);
  EXPECT_NE(html.find("<input type=\"hidden\" name=\"station\" value=\"door &quot;1&quot;\">"),
            std::string::npos);
  EXPECT_NE(
      html.find(
          "<option value=\"\">All sites</option><option value=\"&lt;b&gt;\">&lt;b&gt;</option>"
          "<option value=\"alpha\" selected>alpha</option>"),
      std::string::npos)
      << html;
  EXPECT_EQ(site_query(pick).str(), "site=alpha&amp;");
  EXPECT_EQ(site_query({{"alpha"}, "", "/", {}}).str(), "");
  EXPECT_EQ(site_link("/search", pick), "/search?site=alpha");
  EXPECT_EQ(site_field({{"a b"}, "a b", "/", {}}).str(),
            "<input type=\"hidden\" name=\"site\" value=\"a b\">");
}

TEST(KnownSites, EachOnceByNameWithThePickedOne) {
  EXPECT_EQ(known_sites({"beta", "alpha", "beta"}, ""),
            (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(known_sites({"beta"}, "gamma"), (std::vector<std::string>{"beta", "gamma"}));
  EXPECT_EQ(known_sites({}, ""), std::vector<std::string>{});
}

DoorDay door_at(const std::string& site, const std::string& station, int total) {
  DoorDay door;
  door.site = site;
  door.station = station;
  door.total = total;
  return door;
}

TEST(TodayPage, DoorsOfTwoSitesStayApartAndShowTheirSite) {
  const auto now = system_clock::now();
  const std::vector<DoorDay> doors = {door_at("alpha", "door1", 1), door_at("beta", "door1", 2)};
  EXPECT_EQ(doors_of_site(doors, "beta").size(), 1u);
  EXPECT_EQ(doors_of_site(doors, "beta")[0].total, 2);
  EXPECT_EQ(doors_of_site(doors, "").size(), 2u);
  EXPECT_TRUE(doors_of_site(doors, "gamma").empty());
  TodayState today{"31-12-2026", "UTC (UTC+00:00)", doors, {}, {}, {"alpha", "beta"}, "", {}};
  today.links.push_back({"<beta>", false, std::nullopt});
  const Viewer viewer{"office", "", {{"alpha", "beta"}, "", "/", {}}};
  const std::string html = today_page(viewer, today, now).str();
  for (const char* shown :
       {"href=\"/door?site=alpha&amp;station=door1&amp;date=2026-12-31\">door1</a> "
        "<span class=\"site\">alpha</span>",
        "href=\"/door?site=beta&amp;station=door1&amp;date=2026-12-31\">door1</a> "
        "<span class=\"site\">beta</span>",
        "<li class=\"link-down\">The link from &lt;beta&gt; to head office is down",
        "id=\"site-pick\"", "<th>Site</th><th>Door</th>"})
    EXPECT_NE(html.find(shown), std::string::npos) << shown;
  const std::string json = today_json(today, now);
  EXPECT_NE(
      json.find(
          "\"many_sites\":true,\"links\":[{\"up\":false,\"text\":\"The link from \\u003cbeta\\u003e"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"site\":\"beta\",\"station\":\"door1\""), std::string::npos);
}

TEST(TodayPage, OneSiteShowsNoSite) {
  const TodayState today{
      "31-12-2026", "UTC (UTC+00:00)", {door_at("site", "door1", 1)}, {}, {}, {"site"}, "", {}};
  const std::string html =
      today_page(Viewer{"office", "", {{"site"}, "", "/", {}}}, today, system_clock::now()).str();
  for (const char* absent : {"site-pick", "site-links", "class=\"site\"", "site=", "<th>Site</th>"})
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  EXPECT_NE(html.find("href=\"/door?station=door1&amp;date=2026-12-31\""), std::string::npos);
  EXPECT_NE(today_json(today, system_clock::now()).find("\"many_sites\":false,\"links\":[]"),
            std::string::npos);
}

}  // namespace
