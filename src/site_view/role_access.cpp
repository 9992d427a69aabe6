#include "site_view/role_access.h"

#include "site/pg_connection.h"

std::optional<std::string> role_access_ended(PgConnection& site) {
  const PgResult rows = site.query_prepared(
      "role_access",
      "SELECT r.rolsuper, r.rolbypassrls, pg_has_role(current_user, c.relowner, 'MEMBER'), "
      "r.rolcanlogin, coalesce(r.rolvaliduntil <= clock_timestamp(), false), "
      "pg_has_role(current_user, 'meridal_reader', 'MEMBER') OR "
      "pg_has_role(current_user, 'meridal_station', 'MEMBER') "
      "FROM pg_roles r, pg_class c "
      "WHERE r.rolname = current_user AND c.oid = 'site_records'::regclass",
      {});
  if (rows.rows() != 1) return "the role is gone";
  const auto yes = [&](int column) { return rows.text(0, column) == "t"; };
  if (yes(0)) return "a superuser passes row-level security; it does not sign in here";
  if (yes(1)) return "a BYPASSRLS role passes row-level security; it does not sign in here";
  if (yes(2))
    return "a member of the role that owns site_records passes row-level security; it does "
           "not sign in here";
  if (!yes(3)) return "the role may no longer log in (NOLOGIN)";
  if (yes(4)) return "the role's password has expired (VALID UNTIL)";
  if (!yes(5)) return "the role is a member of neither meridal_reader nor meridal_station";
  return std::nullopt;
}
