// The site view's pure parts: view.conf, escaping, sessions, the sign-in limits, the Today
// page's ages and zone, and the day's charts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <variant>

#include "site_view/day_chart_svg.h"
#include "site_view/host_time_zone.h"
#include "site_view/pages.h"
#include "site_view/sessions.h"
#include "site_view/sign_in_limits.h"
#include "site_view/slot_limits.h"
#include "site_view/url_query.h"
#include "site_view/view_conf.h"
#include "site_view/web_text.h"

namespace {

TEST(ViewConf, ReadsTheSettingsAndSaysWhatIsWrong) {
  struct Case {
    std::string text;
    std::string problem;  // empty: valid
  };
  const std::string conninfo = "conninfo = host=db dbname=site\n";
  const std::vector<Case> cases = {
      {"listen = 127.0.0.1:8080\n" + conninfo, ""},
      {"listen = [::1]:8080\n" + conninfo, ""},
      {"# tls\nlisten = 0.0.0.0:443\ntls_certificate = /c\ntls_key = /k\n" + conninfo, ""},
      {"listen = 0.0.0.0:8080\n" + conninfo, "needs tls_certificate and tls_key"},
      {"listen = 192.168.1.2:8080\ntls_key = /k\n" + conninfo, "go together"},
      {"listen = 127.0.0.1:0\n" + conninfo, "port from 1 to 65535"},
      {"listen = 127.0.0.1\n" + conninfo, "not ADDRESS:PORT"},
      {"listen = 127.0.0.1:80\nconninfo = host=db user=office\n", "names a user"},
      {"listen = 127.0.0.1:80\nconninfo = host=db password=x\n", "holds a password"},
      {"listen = 127.0.0.1:80\n", "sets no conninfo"},
      {"listen = 127.0.0.1:80\nport = 5\n" + conninfo, "line 2 is not"},
      {"listen = 127.0.0.1:80\ntrusted_proxy = 127.0.0.1\n" + conninfo, ""},
      {"listen = 127.0.0.1:80\ntrusted_proxy = ::1\n" + conninfo, ""},
      {"listen = 127.0.0.1:80\ntrusted_proxy = proxy.lan\n" + conninfo, "not an IP address"},
  };
  for (const Case& c : cases) {
    const auto conf = parse_view_conf(c.text);
    if (c.problem.empty()) {
      EXPECT_TRUE(std::holds_alternative<ViewConf>(conf)) << c.text << std::get<std::string>(conf);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(conf)) << c.text;
      EXPECT_NE(std::get<std::string>(conf).find(c.problem), std::string::npos)
          << c.text << " -> " << std::get<std::string>(conf);
    }
  }
  const ViewConf v6 = std::get<ViewConf>(parse_view_conf("listen = [::1]:8443\n" + conninfo));
  EXPECT_EQ(v6.host, "::1");
  EXPECT_EQ(v6.port, 8443);
}

TEST(WebText, EscapesForHtmlJsonAndUrls) {
  EXPECT_EQ(html_escaped("<script>alert('x')</script> & \"q\""),
            "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;q&quot;");
  // The angle brackets are escaped so that "</script>" in a value cannot close a script element
  // around the JSON. The last three bytes are U+2028 in UTF-8, which comes out as an escape too.
  EXPECT_EQ(json_string("</script>\"\\\n\x01 \xE2\x80\xA8"),
            "\"\\u003c/script\\u003e\\\"\\\\\\u000a\\u0001 \\u2028\"");
  EXPECT_EQ(json_string("36.5°C"), "\"36.5°C\"");
  // Encoding goes byte by byte: é is two bytes in UTF-8 and so gives %C3%A9, and a space gives %20
  // rather than a plus.
  EXPECT_EQ(url_encoded("door 1&x=<é>"), "door%201%26x%3D%3C%C3%A9%3E");
}

TEST(WebText, NoControlCharacterReachesHtml) {
  const std::string replaced = "\xEF\xBF\xBD";
  struct Case {
    std::string text, html;
  };
  const std::vector<Case> cases = {
      {std::string("a\0b", 3), "a" + replaced + "b"},
      {"\x01\x1F\x7F", replaced + replaced + replaced},
      {"\xC2\x80x\xC2\x9F", replaced + "x" + replaced},  // C1 controls
      {"\t\n\r", "\t\n\r"},
      {"é \xC2\xA0 °C", "é \xC2\xA0 °C"},  // letters and no-break space stay
      {"\xC2", "\xC2"},
  };
  for (const Case& c : cases) EXPECT_EQ(html_escaped(c.text), c.html) << c.text;
}

TEST(PickedDates, OnlyRealDaysPass) {
  // A picked date is year first and a record's date is day first. February 29 passes for 2024 but
  // not for 2025, and "16-12-2026", good as a record date, is refused as a picked one.
  EXPECT_EQ(record_date_of("2026-12-16"), "16-12-2026");
  EXPECT_EQ(record_date_of("2024-02-29"), "29-02-2024");
  for (const char* bad : {"2025-02-29", "16-12-2026", "2026-13-01", "2026-1-01", "", "2026-12-1x"})
    EXPECT_FALSE(record_date_of(bad)) << bad;
  EXPECT_EQ(picked_date_of("16-12-2026"), "2026-12-16");
}

TEST(PickedDates, AFormTakesATypedDayOrALinksAndShowsItAsTyped) {
  const struct {
    const char* given;
    const char* picked;
    const char* shown;
  } cases[] = {
      {"30-12-2026", "2026-12-30", "30-12-2026"},  // typed
      {"2026-12-30", "2026-12-30", "30-12-2026"},  // a link's
      {"31-02-2026", "31-02-2026", "31-02-2026"},  // no day: told, and shown as typed
      {"<b>", "<b>", "<b>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(picked_of_typed(c.given), c.picked) << c.given;
    EXPECT_EQ(shown_day(picked_of_typed(c.given)), c.shown) << c.given;
  }
  EXPECT_NE(day_input("from", "from", "<b>").str().find("value=\"&lt;b&gt;\""), std::string::npos);
}

// The time is passed into each call, so the test moves through the minutes without sleeping.
TEST(Sessions, RandomTokensThatEndWhenIdleOrClosed) {
  Sessions sessions(std::chrono::minutes(15));
  const auto start = ViewClock::time_point{} + std::chrono::hours(1);
  const std::string a = sessions.open("office", start);
  const std::string b = sessions.open("office", start);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Use keeps a session alive; a live look does not.
  EXPECT_EQ(sessions.use(a, start + std::chrono::minutes(14)), "office");
  EXPECT_TRUE(sessions.live(b, start + std::chrono::minutes(14)));
  EXPECT_FALSE(sessions.live(b, start + std::chrono::minutes(15)));
  // The use at minute 14 restarted a's 15 minutes, so at 28 it has been idle for only 14. Session
  // b was last used at 0, and its limit is exclusive: it is live at 14 and over at exactly 15.
  EXPECT_EQ(sessions.use(a, start + std::chrono::minutes(28)), "office");
  // The one "office" here is b's: the failed live look at minute 15 left it for expire to report.
  // The role still counts as present afterwards because a is open.
  EXPECT_EQ(sessions.expire(start + std::chrono::minutes(28)), std::vector<std::string>{"office"});
  EXPECT_FALSE(sessions.use(b, start + std::chrono::minutes(28)));
  EXPECT_TRUE(sessions.has_role("office"));
  EXPECT_EQ(sessions.close(a), "office");
  EXPECT_FALSE(sessions.close(a));
  EXPECT_FALSE(sessions.has_role("office"));
  EXPECT_FALSE(sessions.use("", start));
}

TEST(SignInLimits, FailuresCountPerAddressAndRole) {
  SignInLimits limits;
  const auto start = ViewClock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 5; ++i) {
    auto reserved = limits.reserve("10.0.0.1", "office", start);
    ASSERT_TRUE(reserved) << i;
    reserved->failed(start + std::chrono::seconds(i));
  }
  const auto later = start + std::chrono::seconds(10);
  EXPECT_FALSE(limits.reserve("10.0.0.1", "office", later));
  // The same role from an address without failures, and another role from the first one.
  EXPECT_TRUE(limits.reserve("10.0.0.2", "office", later));
  EXPECT_TRUE(limits.reserve("10.0.0.1", "door1", later));
  // The oldest failure leaves the window a minute after it.
  EXPECT_TRUE(limits.reserve("10.0.0.1", "office", start + std::chrono::seconds(60)));
}

TEST(SignInLimits, TriesUnderWayAreReservedAndGivenBackUnlessTheyFail) {
  SignInLimits limits;
  const auto now = ViewClock::time_point{} + std::chrono::hours(1);
  std::vector<SignInLimits::Try> under_way;
  for (int i = 0; i < 5; ++i) under_way.push_back(*limits.reserve("10.0.0.1", "office", now));
  EXPECT_FALSE(limits.reserve("10.0.0.1", "office", now));
  under_way.pop_back();  // right, or an outage: the reservation comes back
  auto again = limits.reserve("10.0.0.1", "office", now);
  ASSERT_TRUE(again);
  again->failed(now);
  EXPECT_FALSE(limits.reserve("10.0.0.1", "office", now));
  under_way.clear();
  EXPECT_TRUE(limits.reserve("10.0.0.1", "office", now));
}

TEST(SignInLimits, OneAddressSprayingManyRolesIsHeldBack) {
  SignInLimits limits;
  const auto now = ViewClock::time_point{} + std::chrono::hours(1);
  for (std::size_t i = 0; i < kAddressFailuresAllowed; ++i) {
    auto reserved = limits.reserve("10.0.0.1", "role" + std::to_string(i), now);
    ASSERT_TRUE(reserved) << i;
    reserved->failed(now);
  }
  EXPECT_FALSE(limits.reserve("10.0.0.1", "office", now));
  EXPECT_TRUE(limits.reserve("10.0.0.2", "office", now));
}

TEST(Sessions, AnOpenLivePageKeepsItsSessionForTwelveHoursAtMost) {
  using std::chrono::hours;
  using std::chrono::minutes;
  Sessions sessions(minutes(15));
  const auto start = ViewClock::time_point{} + hours(1);
  const std::string wall = sessions.open("office", start);
  ASSERT_TRUE(sessions.stream_opened(wall, start + minutes(1)));
  EXPECT_TRUE(sessions.live(wall, start + hours(11)));
  EXPECT_EQ(sessions.role_of(wall, start + hours(11)), "office");  // no use: the 12 hours stand
  // The page's stream ends and comes back (a database restart): still the same 12 hours.
  sessions.stream_closed(wall, start + hours(11));
  ASSERT_TRUE(sessions.stream_opened(wall, start + hours(11) + minutes(1)));
  EXPECT_TRUE(sessions.expire(start + hours(11) + minutes(59)).empty());
  EXPECT_EQ(sessions.expire(start + hours(12)), std::vector<std::string>{"office"});
  // Once its last page closes, the idle limit counts from then.
  const std::string desk = sessions.open("office", start);
  ASSERT_TRUE(sessions.stream_opened(desk, start));
  ASSERT_TRUE(sessions.stream_opened(desk, start));
  sessions.stream_closed(desk, start + hours(2));
  EXPECT_TRUE(sessions.live(desk, start + hours(3)));
  sessions.stream_closed(desk, start + hours(3));
  EXPECT_TRUE(sessions.live(desk, start + hours(3) + minutes(14)));
  EXPECT_FALSE(sessions.live(desk, start + hours(3) + minutes(15)));
  EXPECT_FALSE(sessions.stream_opened(desk, start + hours(4)));
}

TEST(Sessions, EndByRoleOrAll) {
  Sessions sessions;
  const auto now = ViewClock::time_point{} + std::chrono::hours(1);
  const std::string a = sessions.open("office", now);
  const std::string b = sessions.open("door1", now);
  sessions.close_role("office");
  EXPECT_FALSE(sessions.live(a, now));
  EXPECT_TRUE(sessions.live(b, now));
  sessions.close_all();
  EXPECT_FALSE(sessions.live(b, now));
}

TEST(SlotLimits, CapsEachKeyAndEveryone) {
  SlotLimits slots(2, 3);
  EXPECT_TRUE(slots.take("a"));
  EXPECT_TRUE(slots.take("a"));
  EXPECT_FALSE(slots.take("a"));
  EXPECT_TRUE(slots.take("b"));
  EXPECT_FALSE(slots.take("c"));  // everyone's cap
  EXPECT_EQ(slots.held_by("c"), 0u);
  slots.give_back("a");
  EXPECT_TRUE(slots.take("c"));
  slots.give_back("never-took");
  EXPECT_FALSE(slots.take("a", true));  // everyone's cap still holds a proxy
  EXPECT_EQ(slots.held(), 3u);
  EXPECT_EQ(slots.held_by("a"), 1u);
}

TEST(UrlQuery, DecodesPathQueryAndForms) {
  const auto target = request_target("/door%2F?station=door+1%26&date=2026-12-30&flag");
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path, "/door/");
  EXPECT_EQ(target->query.at("station"), "door 1&");
  EXPECT_EQ(target->query.at("date"), "2026-12-30");
  EXPECT_EQ(target->query.at("flag"), "");
  EXPECT_EQ(request_target("/a+b")->path, "/a+b");
  EXPECT_EQ(request_target("/")->query.size(), 0u);
  EXPECT_EQ(form_fields("role=office&password=p%40ss%00w")->at("password"),
            std::string("p@ss\0w", 6));
  for (const char* broken : {"/%", "/%4", "/%zz", "/?a=%g1", "/?a=1%", "/?a=1&a=2"})
    EXPECT_FALSE(request_target(broken)) << broken;
}

TEST(TodayPage, AgesAreWorkedOutAgainstNow) {
  const auto heard = std::chrono::system_clock::time_point{} + std::chrono::hours(500000);
  DoorDay door;
  door.station = "door1";
  door.total = 1;
  door.heard_at = heard;
  const TodayState today{"30-12-2026", "Europe/Berlin (UTC+01:00)", {door}, {}};
  struct Case {
    std::chrono::seconds after;
    std::string heard;  // as the tile says it
    bool silent;
    long seconds;
  };
  const std::vector<Case> cases = {
      {std::chrono::seconds(-5), "Heard from just now", false, 0},  // the clock stepped back
      {std::chrono::seconds(59), "Heard from just now", false, 59},
      {std::chrono::seconds(599), "Heard from 9 min ago", false, 599},
      {std::chrono::seconds(600), "No records for 10 min", true, 600},
      {std::chrono::seconds(3 * 3600 + 65), "No records for 3 h 1 min", true, 3 * 3600 + 65},
      {std::chrono::seconds(86399), "No records for 23 h 59 min", true, 86399},
      {std::chrono::seconds(3 * 86400 + 5), "Last heard from 3 days ago", true, 3 * 86400 + 5},
  };
  for (const Case& c : cases) {
    const auto now = heard + c.after;
    EXPECT_EQ(heard_seconds(door, now), c.seconds);
    const std::string html = today_page(Viewer{"office", ""}, today, now).str();
    EXPECT_NE(html.find(std::string("<div class=\"heard") + (c.silent ? " silent" : "") +
                        "\" data-heard=\"" + std::to_string(c.seconds) + "\">" + c.heard),
              std::string::npos)
        << html;
    EXPECT_NE(today_json(today, now).find("\"heard\":" + std::to_string(c.seconds) + "}"),
              std::string::npos);
  }
  const std::string json = today_json(today, heard);
  EXPECT_NE(json.find("\"date\":\"30-12-2026\",\"picked\":\"2026-12-30\",\"zone\":"),
            std::string::npos);
  EXPECT_NE(json.find("today is 30-12-2026 in Europe/Berlin (UTC+01:00)"), std::string::npos);
  const std::string html = today_page(Viewer{"office", ""}, today, heard).str();
  EXPECT_NE(html.find("<h1>Today, 30-12-2026</h1>"), std::string::npos);
  EXPECT_NE(html.find("href=\"/download?date=2026-12-30\""), std::string::npos);
  EXPECT_NE(html.find(html_escaped(zone_note(today))), std::string::npos);
}

TEST(HostTimeZone, NamesTheZoneAndItsOffset) {
  const char* before = std::getenv("TZ");
  const std::string kept = before ? before : "";
  struct Case {
    const char* tz;
    std::time_t when;
    std::string text;
  };
  const std::time_t winter = 1798675200;  // 2026-12-31 00:00 UTC
  const std::time_t summer = 1783036800;  // 2026-07-03 00:00 UTC
  const std::vector<Case> cases = {
      {"Europe/Berlin", winter, "Europe/Berlin (UTC+01:00)"},
      {":Europe/Berlin", summer, "Europe/Berlin (UTC+02:00)"},
      {"/usr/share/zoneinfo/Asia/Kolkata", winter, "Asia/Kolkata (UTC+05:30)"},
      {"UTC", winter, "UTC (UTC+00:00)"},
      {"MID+07:30", winter, "MID+07:30 (UTC-07:30)"},
  };
  for (const Case& c : cases) {
    setenv("TZ", c.tz, 1);
    tzset();
    EXPECT_EQ(host_time_zone_text(c.when), c.text) << c.tz;
  }
  if (before)
    setenv("TZ", kept.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(DayCharts, AbsurdTemperaturesAreLeftOutAndCounted) {
  const auto reading = [](const std::string& temp, const std::string& time = "08:00:00") {
    return Record{"GUEST", "NAME", "CONTACT", temp, "HIGH", time, "30-12-2026"};
  };
  struct Case {
    std::vector<std::string> temps;
    std::string note;  // empty: no line under the chart
  };
  const std::vector<Case> cases = {
      {{"36.5°C", "20.0°C", "45.0°C", "68.0°F", "113.0°F"}, ""},
      {{"36.5°C", "1e300°C", "200000°C"}, "2 readings outside 20–45 °C (68–113 °F) are not drawn."},
      {{"-1e300°C", "19.9°C"}, "2 readings outside 20–45 °C (68–113 °F) are not drawn."},
      {{"1.7e308°C", "1e308°F", "114°F"}, "3 readings outside 20–45 °C (68–113 °F) are not drawn."},
      {{"nan°C", "inf°C", "1e999°C", "-nan°F", "warm"},
       "5 readings whose temperature, status or time cannot be read are not drawn."},
      {{"45.1°C", "NaN°C"},
       "1 reading outside 20–45 °C (68–113 °F) is not drawn. 1 reading whose temperature, "
       "status or time cannot be read is not drawn."},
  };
  for (const Case& c : cases) {
    std::vector<Record> records;
    for (const std::string& temp : c.temps) records.push_back(reading(temp));
    const std::string html = day_charts_html(records).str();
    EXPECT_LT(html.size(), 20000u) << c.temps[1 % c.temps.size()];
    const auto at = html.find("<p id=\"not-drawn\" class=\"hint\">");
    if (c.note.empty()) {
      EXPECT_EQ(at, std::string::npos);
    } else {
      ASSERT_NE(at, std::string::npos) << c.note;
      EXPECT_EQ(html.substr(at, html.find("</p>", at) - at),
                "<p id=\"not-drawn\" class=\"hint\">" + c.note);
    }
  }
}

TEST(DayCharts, ABusyHourHasFewGridlines) {
  std::vector<Record> records(
      60000, Record{"GUEST", "NAME", "CONTACT", "36.5°C", "NORMAL", "08:00:00", "30-12-2026"});
  const std::string html = day_charts_html(records).str();
  const std::string hours = html.substr(html.find("Readings per hour"));
  std::size_t gridlines = 0;
  for (std::size_t at = hours.find("class=\"grid\""); at != std::string::npos;
       at = hours.find("class=\"grid\"", at + 1))
    ++gridlines;
  EXPECT_LE(gridlines, 5u);
  EXPECT_NE(hours.find(">60000<"), std::string::npos);  // the top gridline's label
}

}  // namespace
