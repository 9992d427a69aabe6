#include "site_view/server/sign_in_routes.h"

#include "site_view/connect_outage.h"
#include "site_view/role_access.h"
#include "site_view/sign_in_form.h"
#include "site_view/view_log.h"

namespace {

constexpr int kSignInFormSeconds = 600;
constexpr std::size_t kLongestRole = 63;  // PostgreSQL's longest name

bool fit_role_name(const std::string& role) {
  if (role.empty() || role.size() > kLongestRole) return false;
  for (const char c : role)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string session_cookie(const std::string& token, bool ending) {
  return std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; Secure; SameSite=Strict" +
         (ending ? "; Max-Age=0" : "");
}

}  // namespace

ViewReply SignInRoutes::form(int status, const std::string& message) const {
  const std::string form_cookie = random_token();
  ViewReply reply =
      ViewReply::html(status, sign_in_page(message, context_.tokens.sign_in_token(form_cookie)));
  reply.headers.emplace_back(
      "Set-Cookie", std::string(kSignInCookie) + "=" + form_cookie + "; Path=/sign-in; Max-Age=" +
                        std::to_string(kSignInFormSeconds) + "; HttpOnly; Secure; SameSite=Strict");
  return reply;
}

ViewReply SignInRoutes::sign_in(ViewRequest& request) {
  const std::string address = context_.client_of(request);
  const auto now = ViewClock::now();
  const KnownRoles& known = context_.known;
  auto read = read_sign_in_form(request.header("content-type"), request.body, request.query_text);
  request.wipe_body();
  if (!context_.from_own_page(request)) {
    view_log("a sign-in from " + address + " was refused: it came from another site's page");
    return form(403, "Sign in from this page.");
  }
  if (const auto* refusal = std::get_if<FormRefusal>(&read)) {
    view_log("a sign-in from " + address + " was refused: " + refusal->why);
    return form(refusal->status, "Give a role and its password.");
  }
  SignInForm& fields = std::get<SignInForm>(read);
  const std::string role = fields.role;
  if (!context_.tokens.sign_in_matches(request.cookie(kSignInCookie), fields.form_token)) {
    view_log("a sign-in from " + address +
             " was refused: it came without this view's sign-in page");
    return form(403, "The sign-in page had grown old. Sign in again.");
  }
  if (!fit_role_name(role)) return form(400, "Give a role and its password.");
  auto reserved = limits_.reserve(address, role, now);
  if (!reserved) {
    view_log("sign-in of " + known.named(role) + " from " + address +
             " refused without trying: too many failed sign-ins in the last minute");
    return form(429, "Too many failed sign-ins. Wait a minute, then try again.");
  }
  std::unique_ptr<PgConnection> connection;
  std::optional<std::string> refusal;
  try {
    connection = std::make_unique<PgConnection>(context_.conf.conninfo, role, fields.password,
                                                "meridal-site-view");
    refusal = role_access_ended(*connection);
  } catch (const SiteError& error) {
    const std::string text = known.unnamed(error.what(), role);
    if (is_outage(error.what(), role)) {
      view_log("sign-in of " + known.named(role) + " from " + address +
               " failed, not counted: " + text);
      return form(503, "The site's database cannot be reached now. Try again later.");
    }
    reserved->failed(ViewClock::now());
    view_log("sign-in of " + known.named(role) + " from " + address + " failed: " + text);
    return form(401, "The role or the password is wrong.");
  }
  context_.known.signed_in(role);
  if (refusal) {
    view_log("sign-in of " + known.named(role) + " from " + address + " refused: " + *refusal);
    return form(401, access_end_words(*refusal));
  }
  try {
    context_.links.keep(role, std::move(connection));
  } catch (const SiteError& error) {
    view_log("sign-in of " + known.named(role) + " failed: " + error.what());
    return form(503, "The site's database cannot be read now.");
  }
  // A browser that signs in again leaves its earlier session.
  if (const std::string earlier = request.cookie(kSessionCookie); !earlier.empty())
    context_.end_session(earlier);
  const std::string token = context_.sessions.open(role, now);
  view_log(known.named(role) + " signed in from " + address);
  ViewReply reply = ViewReply::redirect("/");
  reply.headers.emplace_back("Set-Cookie", session_cookie(token, false));
  reply.headers.emplace_back("Set-Cookie",
                             std::string(kSignInCookie) +
                                 "=; Path=/sign-in; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
  return reply;
}

ViewReply SignInRoutes::sign_out(const ViewRequest& request) {
  const std::string token = request.cookie(kSessionCookie);
  if (!token.empty() &&
      (!context_.from_own_page(request) ||
       !context_.tokens.sign_out_matches(token, request.field(kFormTokenField)))) {
    view_log("a sign-out from " + context_.client_of(request) +
             " was refused: it came without its session's page");
    return ViewReply::text(403, "sign out from the view's own page\n");
  }
  if (!token.empty()) context_.end_session(token);
  ViewReply reply = ViewReply::redirect("/sign-in");
  reply.headers.emplace_back("Set-Cookie", session_cookie("", true));
  return reply;
}

ViewReply SignInRoutes::alive(const ViewRequest& request) {
  const std::string token = request.cookie(kSessionCookie);
  if (!token.empty() && context_.sessions.live(token, ViewClock::now()))
    return ViewReply::text(204, "");
  return ViewReply::text(401, "sign in first\n");
}
