// The pure parts of signing in: the form, where a POST came from, the form tokens, the
// client behind a proxy, outages told from refusals, and role names in the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "site_view/client_address.h"
#include "site_view/connect_outage.h"
#include "site_view/form_tokens.h"
#include "site_view/known_roles.h"
#include "site_view/request_origin.h"
#include "site_view/server/view_request.h"
#include "site_view/sign_in_form.h"

namespace {

constexpr const char* kForm = "application/x-www-form-urlencoded";

TEST(SignInForm, RoleAndPasswordComeFromTheBodyOnly) {
  struct Case {
    std::string content_type, body, query;
    std::string why;  // empty: read
  };
  const std::vector<Case> cases = {
      {kForm, "role=office&password=p%40ss+word&form_token=t", "", ""},
      {"Application/X-WWW-Form-Urlencoded; charset=UTF-8", "role=office&password=x", "", ""},
      {kForm, "", "role=office&password=secret", "query string"},
      {kForm, "role=office&password=x", "password=x", "query string"},
      {"multipart/form-data; boundary=x", "role=office&password=x", "", "was not an"},
      {"", "role=office&password=x", "", "was not an"},
      {kForm, "role=office&password=%4", "", "could not be read"},
      {kForm, "role=office&role=door1&password=x", "", "could not be read"},
      {kForm, "role=office&password=", "", "no role or no password"},
      {kForm, "password=x", "", "no role or no password"},
  };
  for (const Case& c : cases) {
    const auto read = read_sign_in_form(c.content_type, c.body, c.query);
    if (c.why.empty()) {
      ASSERT_TRUE(std::holds_alternative<SignInForm>(read)) << c.body;
    } else {
      ASSERT_TRUE(std::holds_alternative<FormRefusal>(read)) << c.body << " ?" << c.query;
      const FormRefusal& refusal = std::get<FormRefusal>(read);
      EXPECT_EQ(refusal.status, 400);
      EXPECT_NE(refusal.why.find(c.why), std::string::npos) << refusal.why;
      EXPECT_EQ(refusal.why.find("secret"), std::string::npos);
    }
  }
  const auto form = std::get<SignInForm>(read_sign_in_form(kForm, cases[0].body, ""));
  EXPECT_EQ(form.role, "office");
  EXPECT_EQ(form.password, "p@ss word");
  EXPECT_EQ(form.form_token, "t");
}

// A sign-in's body and the form read from it are overwritten where they lie, not only
// forgotten: the freed memory must not hold the password.
TEST(SignInForm, TheRequestsBodyIsOverwrittenInPlace) {
  const std::string password = "a password longer than a short string holds";
  ViewRequest request;
  request.body = "role=office&password=" + password + "&form_token=t";
  request.form = {{"role", "office"}, {"password", password}};
  const std::string_view body(request.body);
  const std::string_view field(request.form["password"]);
  request.wipe_body();
  const auto zeros = [](std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
  };
  EXPECT_TRUE(request.body.empty());
  EXPECT_TRUE(request.form["password"].empty());
  // Still the strings' own buffers: clearing keeps them.
  EXPECT_TRUE(zeros(body));
  EXPECT_TRUE(zeros(field));
}

TEST(PostSource, OnlyTheViewsOwnOriginPasses) {
  using O = std::optional<std::string>;
  struct Case {
    O origin, fetch_site;
    std::string host, scheme;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"https://site.example.org", "same-origin", "site.example.org", "https", true},
      {"https://Site.Example.org:443", {}, "site.example.org", "https", true},
      {"http://127.0.0.1:8443", {}, "127.0.0.1:8443", "http", true},
      {{}, "none", "127.0.0.1:8443", "http", true},  // typed in or a bookmark
      {{}, {}, "127.0.0.1:8443", "http", true},      // curl: the token decides
      {"https://evil.example", {}, "site.example.org", "https", false},
      {"http://site.example.org", {}, "site.example.org", "https", false},
      {"https://site.example.org:8443", {}, "site.example.org", "https", false},
      {"https://site.example.org.evil.example", {}, "site.example.org", "https", false},
      {"null", "same-origin", "site.example.org", "https", true},  // a no-referrer page
      {"null", "cross-site", "site.example.org", "https", false},
      {"https://site.example.org", {}, "", "https", false},
      {{}, "cross-site", "site.example.org", "https", false},
      {{}, "same-site", "site.example.org", "https", false},
      {"https://site.example.org", "cross-site", "site.example.org", "https", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_origin_post({c.origin, c.fetch_site, c.host, c.scheme}), c.passes)
        << c.origin.value_or("-") << " " << c.fetch_site.value_or("-") << " " << c.host;
}

TEST(PostSource, TheSchemeIsTheProxysOnlyFromTheTrustedProxy) {
  EXPECT_EQ(seen_scheme(true, false, std::nullopt), "https");
  EXPECT_EQ(seen_scheme(false, false, std::string("https")), "http");
  EXPECT_EQ(seen_scheme(false, true, std::string("HTTPS")), "https");
  EXPECT_EQ(seen_scheme(false, true, std::string("gopher")), "http");
  EXPECT_EQ(seen_scheme(false, true, std::nullopt), "http");
}

TEST(FormTokens, TiedToTheirCookieOrSessionAndThisProcess) {
  const FormTokens tokens;
  const std::string form_cookie(64, 'a');
  const std::string session(64, 'b');
  const std::string sign_in = tokens.sign_in_token(form_cookie);
  EXPECT_EQ(sign_in.size(), 64u);
  EXPECT_TRUE(tokens.sign_in_matches(form_cookie, sign_in));
  EXPECT_FALSE(tokens.sign_in_matches(std::string(64, 'c'), sign_in));
  EXPECT_FALSE(tokens.sign_in_matches(form_cookie, ""));
  EXPECT_FALSE(tokens.sign_in_matches("", tokens.sign_in_token("")));
  EXPECT_FALSE(tokens.sign_in_matches(form_cookie, sign_in.substr(1)));
  const std::string sign_out = tokens.sign_out_token(session);
  EXPECT_TRUE(tokens.sign_out_matches(session, sign_out));
  EXPECT_FALSE(tokens.sign_out_matches(session, tokens.sign_in_token(session)));
  EXPECT_FALSE(tokens.sign_out_matches(form_cookie, sign_out));
  EXPECT_FALSE(FormTokens().sign_out_matches(session, sign_out));  // another process's key
}

TEST(ClientAddress, TheLastForwardedEntryOnlyFromTheTrustedProxy) {
  struct Case {
    std::string peer, proxy, forwarded, client;
  };
  const std::vector<Case> cases = {
      {"192.0.2.7", "", "10.0.0.1", "192.0.2.7"},
      {"192.0.2.7", "127.0.0.1", "10.0.0.1", "192.0.2.7"},
      {"127.0.0.1", "127.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "6.6.6.6, 10.0.0.1", "10.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "6.6.6.6,10.0.0.1 ", "10.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "10.0.0.1, 2001:db8::5", "2001:db8::5"},
      {"::ffff:127.0.0.1", "127.0.0.1", "10.0.0.1", "10.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "", "127.0.0.1"},
      {"127.0.0.1", "127.0.0.1", "10.0.0.1, unknown", "127.0.0.1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(client_address(c.peer, c.proxy, c.forwarded), c.client)
        << c.peer << " " << c.forwarded;
  EXPECT_FALSE(is_trusted_proxy("127.0.0.1", ""));
  EXPECT_TRUE(is_trusted_proxy("::1", "0:0:0:0:0:0:0:1"));
}

TEST(ConnectOutage, OnlyKnownOutagesGoUncounted) {
  struct Case {
    std::string error, role;
    bool outage;
  };
  const std::string at =
      "could not connect: connection to server at \"127.0.0.1\", port 5432 failed: ";
  const std::vector<Case> cases = {
      {at + "FATAL:  password authentication failed for user \"office\"", "office", false},
      {at + "FATAL:  role \"office\" is not permitted to log in", "office", false},
      {at + "FATAL:  no pg_hba.conf entry for host \"127.0.0.1\", user \"x\"", "x", false},
      {at + "FATAL:  Passwort-Authentifizierung für Benutzer »office« fehlgeschlagen", "office",
       false},
      {at + "Connection refused; Is the server running on that host and accepting TCP/IP "
            "connections?",
       "office", true},
      {"could not connect: timeout expired", "office", true},
      {at + "FATAL:  sorry, too many clients already", "office", true},
      {at + "FATAL:  the database system is starting up", "office", true},
      {at + "FATAL:  database \"site\" does not exist", "office", true},
      {"the site server did not ask for the password, so it proves nothing", "office", true},
      // A role named like an outage does not make its refusal one.
      {at + "FATAL:  password authentication failed for user \"Connection refused\"",
       "Connection refused", false},
      {at + "FATAL:  Authentifizierung für »x Connection refused« fehlgeschlagen",
       "x Connection refused", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_outage(c.error, c.role), c.outage) << c.error;
}

TEST(KnownRoles, NamesOnlyRolesThatSignedIn) {
  KnownRoles known;
  const std::string error = "FATAL:  password authentication failed for user \"hunter2\"";
  EXPECT_EQ(known.named("hunter2"), "an unknown role");
  EXPECT_EQ(known.unnamed(error, "hunter2"),
            "FATAL:  password authentication failed for user (an unknown role)");
  known.signed_in("office");
  EXPECT_EQ(known.named("office"), "role \"office\"");
  EXPECT_EQ(known.unnamed("for user \"office\"", "office"), "for user \"office\"");
  EXPECT_EQ(known.named("off\nice"), "an unknown role");
  known.signed_in("off\nice");
  EXPECT_EQ(known.named("off\nice"), "role \"off?ice\"");
}

}  // namespace
