#include "site_view/role_access.h"

#include <array>

#include "site/pg_connection.h"

namespace {

// Why a role may not use the view: for the log, and in words a supervisor acts on.
struct AccessEnd {
  const char* why;
  const char* told;
};
constexpr AccessEnd kGone{"the role is gone", "This role no longer exists at the site."};
constexpr AccessEnd kSuperuser{
    "a superuser passes row-level security; it does not sign in here",
    "This role is a superuser of the site's database. A superuser sees every door's records "
    "whatever it was given, so it cannot sign in here: sign in with a reader or a door role."};
constexpr AccessEnd kBypass{
    "a BYPASSRLS role passes row-level security; it does not sign in here",
    "This role may bypass the site's row rules (BYPASSRLS), so it would see every door's records "
    "whatever it was given, and it cannot sign in here: sign in with a reader or a door role."};
constexpr AccessEnd kOwner{
    "a member of the role that owns site_records passes row-level security; it does not sign "
    "in here",
    "This role owns the site's records, so it would see every door's records whatever it was "
    "given, and it cannot sign in here: sign in with a reader or a door role."};
constexpr AccessEnd kNoLogin{
    "the role may no longer log in (NOLOGIN)",
    "This role may no longer sign in (the administrator made it NOLOGIN)."};
constexpr AccessEnd kExpired{
    "the role's password has expired (VALID UNTIL)",
    "This role's password has expired. Ask the site's administrator for a new one."};
constexpr AccessEnd kNoGroup{
    "the role is a member of neither meridal_reader nor meridal_station "
    "(nor, at head office, meridal_head_office or meridal_site_manager)",
    "This role is neither a reader nor a door of the site. Ask the site's "
    "administrator to make it one."};
constexpr std::array kEnds = {kGone, kSuperuser, kBypass, kOwner, kNoLogin, kExpired, kNoGroup};

}  // namespace

std::optional<std::string> role_access_ended(PgConnection& site) {
  const PgResult rows = site.query_prepared(
      "role_access",
      "SELECT r.rolsuper, r.rolbypassrls, pg_has_role(current_user, c.relowner, 'MEMBER'), "
      "r.rolcanlogin, coalesce(r.rolvaliduntil <= clock_timestamp(), false), "
      // By oid: a site has no head office groups, head office no site groups.
      "EXISTS (SELECT FROM pg_roles g WHERE g.rolname IN ('meridal_reader', 'meridal_station', "
      "'meridal_head_office', 'meridal_site_manager') AND pg_has_role(current_user, g.oid, 'MEMBER')) "
      "FROM pg_roles r, pg_class c "
      "WHERE r.rolname = current_user AND c.oid = 'site_records'::regclass",
      {});
  if (rows.rows() != 1) return kGone.why;
  const auto yes = [&](int column) { return rows.text(0, column) == "t"; };
  if (yes(0)) return kSuperuser.why;
  if (yes(1)) return kBypass.why;
  if (yes(2)) return kOwner.why;
  if (!yes(3)) return kNoLogin.why;
  if (yes(4)) return kExpired.why;
  if (!yes(5)) return kNoGroup.why;
  return std::nullopt;
}

std::string access_end_words(const std::string& why) {
  for (const AccessEnd& end : kEnds)
    if (why == end.why) return end.told;
  return "This role cannot sign in here.";
}
