// The site's pure parts: site.conf, passwords kept out of texts, the status line, COPY lines,
// and what libpq says when it cannot connect.
#include <gtest/gtest.h>

#include "site/pg_connection.h"
#include "site/site_conf.h"
#include "site/record_hash.h"
#include "site/site_sql.h"
#include "site/site_status.h"

namespace {

// Checks, without a server, the functions that turn text from one form into another: reading
// site.conf, masking passwords, wording the status line, and preparing texts and lines for COPY.
// Most tests walk a table of inputs and expected outputs. The Conninfo tests also open a
// PgConnection that is bound to fail, because the message it throws must name each host tried and
// never show a password.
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
  // The keyword counts in either case and with spaces around the sign, and a quoted value runs on
  // past an escaped quote. The last text mentions a password but holds none, so it stays as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"host=db password=hunter2 user=x", "host=db password=*** user=x"},
      {"host=db PASSWORD = 'hunter 2\\' x' user=x", "host=db PASSWORD = *** user=x"},
      {"postgresql://door1:hunter2@db/site", "postgresql://door1:***@db/site"},
      {"password authentication failed for user \"door1\"",
       "password authentication failed for user \"door1\""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(without_password(text), shown);
}

TEST(SiteStatusText, AllSentOnlyWhenTheCopyMatchedAndNothingWaits) {
  struct Case {
    SiteStatus status;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {{.checked = true}, "Site: all records sent"},
      {{}, "Site: the site's copy is being compared"},
      {{.checked = true, .problem = "could not connect: timeout"},
       "Site: the site's copy is not compared yet — could not connect: timeout"},
      {{.waiting = 1, .checked = true}, "Site: 1 record waits to be sent"},
      {{.waiting = 1234, .problem = "could not connect: timeout"},
       "Site: 1,234 records wait to be sent — could not connect: timeout"},
      {{.waiting = 1234567}, "Site: 1,234,567 records wait to be sent"},
      {{.updates = 1, .checked = true}, "Site: 1 identity update waits to be sent"},
      {{.waiting = 3, .updates = 2, .warnings = {"plain text", "refused"}},
       "Site: 3 records and 2 identity updates wait to be sent — plain text — refused"},
      {{.passed_over = 1, .checked = true, .warnings = {"record 50 was refused"}},
       "Site: 1 record passed over (refused by the site server) — record 50 was refused"},
      {{.waiting = 2, .passed_over = 3},
       "Site: 2 records wait to be sent; 3 records passed over (refused by the site server)"},
  };
  for (const Case& c : cases) EXPECT_EQ(site_status_text(c.status), c.shown);
}

TEST(Conninfo, NoPartOfAPasswordReachesAText) {
  struct Case {
    std::string conninfo;
    std::vector<std::string> secrets;
  };
  const std::vector<Case> cases = {
      {"host=db user=door1 password=\"quoted secret\"", {"quoted", "secret"}},
      {"postgresql://door1:s3cret@[::1/site", {"s3cret"}},
      {"postgresql://door1:zq7/wx9@db.example/site", {"zq7", "wx9"}},
  };
  for (const Case& c : cases) {
    const auto problem = conninfo_problem(c.conninfo);
    ASSERT_TRUE(problem) << c.conninfo;
    std::string connect_error;
    try {
      PgConnection connection(c.conninfo);
    } catch (const SiteError& error) {
      connect_error = error.what();
    }
    // Stays empty if the connection opens, so this also fails when an unusable conninfo is
    // accepted.
    ASSERT_FALSE(connect_error.empty()) << c.conninfo;
    for (const std::string& secret : c.secrets) {
      EXPECT_EQ(problem->find(secret), std::string::npos) << *problem;
      EXPECT_EQ(connect_error.find(secret), std::string::npos) << connect_error;
    }
  }
  EXPECT_FALSE(conninfo_problem("postgresql://door1@db.example/site?sslmode=verify-full"));
}

TEST(Conninfo, EveryLineOfLibpqsMessageIsTold) {
  // Two hosts, both refusing: each says why.
  try {
    // Nothing is expected to listen on port 1, so both addresses refuse. The message has to name
    // both and still fit on one line.
    PgConnection connection("host=127.0.0.1,127.0.0.2 port=1 connect_timeout=2");
    FAIL() << "connected";
  } catch (const SiteError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_NE(text.find("127.0.0.2"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(SiteText, UnfitTextsGoVisiblyAndLosslessly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Müller \\ 🙂", "Müller \\ 🙂"},
      {std::string("A\0BC", 4), "A\\x00BC"},
      {"M\xFCller", "M\\xFCller"},
      {"back\\slash \xC3", "back\\\\slash \\xC3"},
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xC0\xAF", "\\xC0\\xAF"},           // an overlong /
  };
  for (const auto& [text, sent] : cases) EXPECT_EQ(site_text(text), sent);
}

TEST(SiteArrays, EveryTextAndNumberReadsBackAsSent) {
  EXPECT_EQ(text_array({"E\t1", "a\\b", "say \"hi\"", "{x,y}", "NULL", "", "M\xFCller"}),
            "{\"E\t1\",\"a\\\\b\",\"say \\\"hi\\\"\",\"{x,y}\",\"NULL\",\"\","
            "\"M\\\\xFCller\"}");
  EXPECT_EQ(number_array({7, std::nullopt, -9223372036854775807LL - 1}),
            "{7,NULL,-9223372036854775808}");
}

// That the site computes the same hash is checked against a server (SiteReconciliation).
TEST(RecordHash, EveryFieldAndItsLengthCount) {
  const StoredRecord stored{7, {"E-1", "Ann", "555", "36.5°C", "NORMAL", "08:00:01", "16-12-2026"}};
  const std::int64_t hash = record_hash(stored, 0);
  EXPECT_NE(record_hash(stored, 1), hash);
  for (std::string Record::*field :
       {&Record::employee_id, &Record::name, &Record::contact, &Record::temp, &Record::status,
        &Record::time, &Record::date}) {
    StoredRecord changed = stored;
    changed.record.*field += "x";
    EXPECT_NE(record_hash(changed, 0), hash);
  }
  // Fields are told apart by their lengths, not by a separator they might hold.
  StoredRecord moved = stored;
  moved.record.name = "Ann,3:555";
  moved.record.contact = "";
  EXPECT_NE(record_hash(moved, 0), hash);
}

TEST(Occurrence, CountsTheSameReadingWithinItsSecondOnly) {
  OccurrenceCounter counter;
  const auto at = [](const char* time, const char* temp) {
    return Record{"", "", "", temp, "NORMAL", time, "16-12-2026"};
  };
  EXPECT_EQ(counter.next(at("08:00:01", "36.5")), 0);
  EXPECT_EQ(counter.next(at("08:00:01", "36.5")), 1);
  EXPECT_EQ(counter.next(at("08:00:01", "36.6")), 0);
  EXPECT_EQ(counter.next(at("08:00:01", "36.5")), 2);
  EXPECT_EQ(counter.next(at("08:00:02", "36.5")), 0);
  EXPECT_EQ(counter.next(at("08:00:01", "36.5")), 0);  // a new run of that second
}

}  // namespace
