// The site's pure parts: site.conf, passwords kept out of texts, the status line, COPY lines.
#include <gtest/gtest.h>

#include "site/site_conf.h"
#include "site/site_sql.h"
#include "site/site_status.h"

namespace {

TEST(SiteConf, ReadsTheOneSettingAndSaysWhatIsWrongOtherwise) {
  struct Case {
    std::string text;
    SiteConf::State state;
    std::string conninfo_or_problem;
  };
  const std::vector<Case> cases = {
      {"conninfo = host=db dbname=site user=door1\n", SiteConf::State::Valid,
       "host=db dbname=site user=door1"},
      {"# the site\n\n  conninfo=host=db sslmode=verify-full  \r\n", SiteConf::State::Valid,
       "host=db sslmode=verify-full"},
      {"", SiteConf::State::Invalid, "it sets no conninfo"},
      {"host=db\n", SiteConf::State::Invalid, "line 1 is not"},
      {"conninfo =\n", SiteConf::State::Invalid, "empty"},
      {"conninfo = a\nconninfo = b\n", SiteConf::State::Invalid, "line 2 sets conninfo a second"},
      {"conninfo = a\nport = 5\n", SiteConf::State::Invalid, "line 2 is not"},
  };
  for (const Case& c : cases) {
    const SiteConf conf = parse_site_conf(c.text);
    EXPECT_EQ(conf.state, c.state) << c.text;
    const std::string& got = conf.state == SiteConf::State::Valid ? conf.conninfo : conf.problem;
    EXPECT_NE(got.find(c.conninfo_or_problem), std::string::npos) << c.text << " -> " << got;
  }
}

TEST(SiteConf, PasswordsNeverReachALine) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host=db password=hunter2 user=x", "host=db password=*** user=x"},
      {"host=db PASSWORD = 'hunter 2\\' x' user=x", "host=db PASSWORD = *** user=x"},
      {"postgresql://door1:hunter2@db/site", "postgresql://door1:***@db/site"},
      {"password authentication failed for user \"door1\"",
       "password authentication failed for user \"door1\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(without_password(text), shown);
}

TEST(SiteStatusText, CountsAndProblem) {
  EXPECT_EQ(site_status_text({0, ""}), "Site: all records sent");
  EXPECT_EQ(site_status_text({1, ""}), "Site: 1 record waits to be sent");
  EXPECT_EQ(site_status_text({1234, "could not connect: timeout"}),
            "Site: 1,234 records wait to be sent — could not connect: timeout");
  EXPECT_EQ(site_status_text({1234567, ""}), "Site: 1,234,567 records wait to be sent");
}

TEST(CopyLine, EscapesWhatCopyTextReadsAsSpecial) {
  const StoredRecord stored{
      7, {"E\t1", "a\\b", "c\nd", "36.5°C", "NORMAL", "08:00:01\r", "16-12-2026"}};
  EXPECT_EQ(copy_line(stored),
            "7\tE\\t1\ta\\\\b\tc\\nd\t36.5°C\tNORMAL\t08:00:01\\r\t16-12-2026\n");
}

}  // namespace
