#pragma once
#include <optional>
#include <string>

// Whether the signed-in role may use the view, as the site's administrator has it now, read
// through the role's own connection. A role that passes row-level security (a superuser,
// BYPASSRLS, a member of site_records' owner) would see every row whatever its group, so it
// never signs in here; and a role that may no longer log in (NOLOGIN, VALID UNTIL past) or
// left meridal_reader and meridal_station loses the view, though PostgreSQL itself would
// keep its open connection.

class PgConnection;

// Nothing when the role may use the view; else why not, in words. Throws SiteError when
// the site cannot be read.
std::optional<std::string> role_access_ended(PgConnection& site);
// What the sign-in page tells a person of that why, in words without the database's terms
// where it can.
std::string access_end_words(const std::string& why);
