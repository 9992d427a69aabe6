// HIGH readings' pure parts: the acknowledging form as posted, and the alert's text, escaped.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "site_view/acknowledge_form.h"
#include "site_view/high_alerts.h"

namespace {

std::map<std::string, std::string> posted(const std::string& name, const std::string& value) {
  std::map<std::string, std::string> fields = {{"station", "door1"}, {"date", "30-12-2026"},
                                               {"time", "09:15:00"}, {"temp", "38.4°C"},
                                               {"occurrence", "0"},  {"note", "sent home"}};
  if (value == "<missing>")
    fields.erase(name);
  else
    fields[name] = value;
  return fields;
}

TEST(AcknowledgeForm, ReadsAReadingsKeyAndABoundedNote) {
  struct Case {
    const char* field;
    std::string value;
    bool read;
  };
  const std::vector<Case> cases = {
      {"note", "", true},
      {"note", "<missing>", true},
      {"note", std::string(kLongestNote, 'n'), true},
      {"note", std::string(kLongestNote + 1, 'n'), false},
      // Characters, not bytes: 500 two-byte letters fit.
      {"note",
       [] {
         std::string s;
         for (std::size_t i = 0; i < kLongestNote; ++i) s += "é";
         return s;
       }(),
       true},
      {"note", "line one\r\nline two\ttab", true},
      {"note", std::string("nul\0here", 8), false},
      {"note", "bell\a", false},
      {"note", "\x7f", false},
      {"note", "\xc3", false},              // cut short
      {"note", "\xc0\xaf", false},          // overlong
      {"note", "\xed\xa0\x80", false},      // a surrogate
      {"note", "\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"note", "\xf0\x9f\x98\x80", true},   // an emoji
      {"station", "", false},
      {"station", "<missing>", false},
      {"time", "", false},
      {"temp", "", false},
      {"occurrence", "", false},
      {"occurrence", "-1", false},
      {"occurrence", "12", true},
      {"occurrence", "1234567890", false},
      {"date", "2026-12-30", false},
      {"date", "31-02-2026", false},
      {"date", "30-12-2026\r\nX: y", false},
  };
  for (const Case& c : cases) {
    const auto form = read_acknowledge_form(posted(c.field, c.value));
    EXPECT_EQ(form.has_value(), c.read) << c.field << " = " << c.value;
  }
  const auto form = read_acknowledge_form(posted("occurrence", "12"));
  ASSERT_TRUE(form);
  EXPECT_EQ(form->reading.station, "door1");
  EXPECT_EQ(form->reading.date, "30-12-2026");
  EXPECT_EQ(form->reading.time, "09:15:00");
  EXPECT_EQ(form->reading.temp, "38.4°C");
  EXPECT_EQ(form->reading.occurrence, 12);
  EXPECT_EQ(form->note, "sent home");
}

TEST(HighAlerts, ShowRecordTextAsTextAndPlaceholdersAsBlanks) {
  Unacknowledged alerts;
  alerts.total = 21;
  alerts.newest.push_back({"north",
                           {"<b>door</b>", "30-12-2026", "09:00:00", "38.4°C", 0},
                           "GUEST",
                           "NAME",
                           "CONTACT",
                           {}});
  alerts.newest.push_back({"south",
                           {"door2", "30-12-2026", "08:00:00", "39.0°C", 1},
                           "E-1",
                           "Ann \"A\" <i>",
                           "555",
                           {}});
  const std::string html = high_alerts_html(alerts, false).str();
  EXPECT_NE(html.find("21 HIGH readings not yet dealt with"), std::string::npos);
  EXPECT_NE(html.find("<li>&lt;b&gt;door&lt;/b&gt; at 09:00:00: 38.4°C</li>"), std::string::npos);
  EXPECT_NE(html.find("<li>door2 at 08:00:00: 39.0°C, Ann &quot;A&quot; &lt;i&gt;</li>"),
            std::string::npos);
  const std::string json = high_alerts_json(alerts, false);
  EXPECT_EQ(json.find("<"), std::string::npos);
  EXPECT_NE(json.find("\"name\":\"\"}"), std::string::npos);
  EXPECT_NE(json.find("\"occurrence\":1,"), std::string::npos);
  // The box is there without alerts, for its buttons, but shows none.
  EXPECT_EQ(html.find("alerts none"), std::string::npos);
  EXPECT_NE(high_alerts_html({}, false).str().find("class=\"alerts none\""), std::string::npos);
  // Where the view shows many sites (head office), each door is named with its site, so
  // door2 of two sites never looks like one.
  EXPECT_NE(high_alerts_html(alerts, true).str().find("<li>south, door2 at 08:00:00"),
            std::string::npos);
  EXPECT_NE(high_alerts_json(alerts, true).find("\"door\":\"south, door2\""), std::string::npos);
  EXPECT_NE(json.find("\"door\":\"door2\""), std::string::npos);
}

}  // namespace
