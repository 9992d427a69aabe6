// Against a real PostgreSQL: which roles may use the view, as the administrator changes them
// while the role's connection stays open, and a connect error told as outage or refusal.
#include <gtest/gtest.h>

#include "site/pg_connection.h"
#include "site/site_server.h"
#include "site_view/connect_outage.h"
#include "site_view/role_access.h"

namespace {

using site_test::server;

std::string site_conninfo(const std::string& port = server().port) {
  return "host=" + server().host + " port=" + port + " dbname=site connect_timeout=5";
}

void as_admin(const std::string& sql) { PgConnection(server().admin()).run(sql); }

PgConnection sign_in(const std::string& role) {
  return PgConnection(site_conninfo(), role, role + "-secret", "meridal-site-view");
}

std::string access_of(const std::string& role) {
  PgConnection site = sign_in(role);
  return role_access_ended(site).value_or("");
}

class RoleAccess : public ::testing::Test {
 protected:
  void SetUp() override { site_test::prepare_site(); }
};

TEST_F(RoleAccess, AtSignInOnlyReadersAndStationsThatPassNoRowLevelSecurity) {
  const std::string owner =
      PgConnection(server().admin())
          .query(
              "SELECT pg_get_userbyid(relowner) FROM pg_class WHERE oid = 'site_records'::regclass")
          .text(0, 0);
  as_admin(
      "CREATE ROLE chief LOGIN SUPERUSER PASSWORD 'chief-secret';"
      "CREATE ROLE sees_all LOGIN BYPASSRLS PASSWORD 'sees_all-secret' IN ROLE meridal_reader;"
      "CREATE ROLE owner_kin LOGIN PASSWORD 'owner_kin-secret' IN ROLE meridal_reader, \"" +
      owner +
      "\";"
      "CREATE ROLE stranger LOGIN PASSWORD 'stranger-secret'");
  struct Case {
    std::string role, reason;  // empty: may use the view
  };
  const std::vector<Case> cases = {
      {"office", ""},
      {"door1", ""},
      {"chief", "a superuser passes row-level security"},
      {"sees_all", "a BYPASSRLS role passes row-level security"},
      {"owner_kin", "a member of the role that owns site_records"},
      {"stranger", "a member of neither meridal_reader nor meridal_station"},
  };
  for (const Case& c : cases) {
    const std::string reason = access_of(c.role);
    if (c.reason.empty())
      EXPECT_EQ(reason, "") << c.role;
    else
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.role << ": " << reason;
  }
}

TEST_F(RoleAccess, EndsOnAnOpenConnectionAsTheAdministratorChangesTheRole) {
  as_admin("CREATE ROLE supervisor LOGIN PASSWORD 'supervisor-secret' IN ROLE meridal_reader");
  PgConnection site = sign_in("supervisor");
  EXPECT_EQ(role_access_ended(site), std::nullopt);
  struct Step {
    std::string change, reason;  // empty: may use the view again
  };
  const std::vector<Step> steps = {
      {"ALTER ROLE supervisor NOLOGIN", "NOLOGIN"},
      {"ALTER ROLE supervisor LOGIN", ""},
      {"ALTER ROLE supervisor VALID UNTIL '2001-01-01'", "expired"},
      {"ALTER ROLE supervisor VALID UNTIL 'infinity'", ""},
      {"REVOKE meridal_reader FROM supervisor", "neither meridal_reader nor meridal_station"},
      {"GRANT meridal_station TO supervisor", ""},
      {"ALTER ROLE supervisor BYPASSRLS", "BYPASSRLS"},
  };
  for (const Step& step : steps) {
    as_admin(step.change);
    const std::string reason = role_access_ended(site).value_or("");
    if (step.reason.empty())
      EXPECT_EQ(reason, "") << step.change;
    else
      EXPECT_NE(reason.find(step.reason), std::string::npos) << step.change << ": " << reason;
  }
}

TEST_F(RoleAccess, AWrongPasswordIsARefusalAndAClosedPortAnOutage) {
  const auto error_of = [](const std::string& conninfo, const std::string& password) {
    try {
      PgConnection(conninfo, "office", password, "meridal-site-view");
    } catch (const SiteError& error) {
      return std::string(error.what());
    }
    return std::string("connected");
  };
  const std::string wrong = error_of(site_conninfo(), "wrong");
  EXPECT_FALSE(is_outage(wrong, "office")) << wrong;
  EXPECT_FALSE(is_outage(error_of(site_conninfo(), "wrong"), "nobody-at-all")) << wrong;
  // Port 1 on this machine: nothing listens there.
  const std::string closed = error_of(site_conninfo("1"), "office-secret");
  EXPECT_TRUE(is_outage(closed, "office")) << closed;
}

}  // namespace
