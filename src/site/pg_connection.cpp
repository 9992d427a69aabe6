#include "site/pg_connection.h"

#include "site/site_conf.h"

#include <iterator>

std::string site_error_text(const char* message) {
  std::string text = message ? message : "";
  text = text.substr(0, text.find('\n'));
  if (text.empty()) text = "no message from the server";
  return without_password(text);
}

std::string PgResult::text(int row, int column) const {
  return PQgetvalue(result_, row, column);
}

namespace {

// Settings before dbname are defaults the connection string overrides: connect within 10 s,
// notice a dead network through TCP keepalives.
constexpr const char* kDefaultKeywords[] = {"connect_timeout", "keepalives_idle",
                                            "keepalives_interval", "keepalives_count",
                                            "tcp_user_timeout", "fallback_application_name"};
constexpr const char* kDefaultValues[] = {"10", "10", "5", "3", "30000", "meridal-station"};

}  // namespace

PgConnection::PgConnection(const std::string& conninfo) {
  std::vector<const char*> keywords(std::begin(kDefaultKeywords), std::end(kDefaultKeywords));
  std::vector<const char*> values(std::begin(kDefaultValues), std::end(kDefaultValues));
  keywords.insert(keywords.end(), {"dbname", nullptr});
  values.insert(values.end(), {conninfo.c_str(), nullptr});
  connect(keywords.data(), values.data());
}

PgConnection::PgConnection(const std::string& conninfo, const std::string& role,
                           const std::string& password, const char* application_name) {
  std::vector<const char*> keywords(std::begin(kDefaultKeywords), std::end(kDefaultKeywords));
  std::vector<const char*> values(std::begin(kDefaultValues), std::end(kDefaultValues));
  values.back() = application_name;
  keywords.insert(keywords.end(), {"dbname", "user", "password", nullptr});
  values.insert(values.end(), {conninfo.c_str(), role.c_str(), password.c_str(), nullptr});
  if (password.empty()) throw SiteError("could not connect: no password given");
  connect(keywords.data(), values.data());
  // A server that lets the role in without its password (trust, peer) would let anyone in.
  if (!PQconnectionUsedPassword(connection_)) {
    PQfinish(connection_);
    connection_ = nullptr;
    throw SiteError("the site server did not ask for the password, so it proves nothing");
  }
}

void PgConnection::connect(const char* const* keywords, const char* const* values) {
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string text = site_error_text(PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    throw SiteError("could not connect: " + text);
  }
  // The server's notices would otherwise go to stderr; failures come as errors anyway.
  PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
}

bool PgConnection::take_notifications() {
  if (PQconsumeInput(connection_) != 1) fail();
  bool any = false;
  while (PGnotify* notification = PQnotifies(connection_)) {
    PQfreemem(notification);
    any = true;
  }
  return any;
}

void PgConnection::fail() const { throw SiteError(site_error_text(PQerrorMessage(connection_))); }

PGresult* PgConnection::checked(PGresult* result, ExecStatusType expected) const {
  if (PQresultStatus(result) == expected) return result;
  const std::string text = site_error_text(result ? PQresultErrorMessage(result)
                                                  : PQerrorMessage(connection_));
  PQclear(result);
  throw SiteError(text);
}

namespace {

PGresult* with_parameters(PGconn* connection, const char* sql,
                          const std::vector<std::string>& parameters) {
  std::vector<const char*> values;
  for (const std::string& p : parameters) values.push_back(p.c_str());
  return PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(),
                      nullptr, nullptr, 0);
}

}  // namespace

void PgConnection::execute(const char* sql, const std::vector<std::string>& parameters) {
  PQclear(checked(with_parameters(connection_, sql, parameters), PGRES_COMMAND_OK));
}

PgResult PgConnection::query(const char* sql, const std::vector<std::string>& parameters) {
  return PgResult(checked(with_parameters(connection_, sql, parameters), PGRES_TUPLES_OK));
}

void PgConnection::copy_in(const char* sql, const std::string& data) {
  PQclear(checked(PQexec(connection_, sql), PGRES_COPY_IN));
  if (PQputCopyData(connection_, data.data(), static_cast<int>(data.size())) != 1 ||
      PQputCopyEnd(connection_, nullptr) != 1)
    fail();
  // The COPY's own result, then nothing more.
  PQclear(checked(PQgetResult(connection_), PGRES_COMMAND_OK));
  while (PGresult* rest = PQgetResult(connection_)) PQclear(rest);
}

std::optional<std::string> conninfo_problem(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    const std::string text = error ? site_error_text(error) : "out of memory";
    PQfreemem(error);
    return "the connection string cannot be read: " + text;
  }
  PQconninfoFree(options);
  if (conninfo_sets(conninfo, "password")) return "the connection string holds a password; put it in ~/.pgpass instead";
  return std::nullopt;
}

bool conninfo_sets(const std::string& conninfo, const char* keyword) {
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
  if (!options) return false;
  bool sets = false;
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (std::string(o->keyword) == keyword && o->val && *o->val) sets = true;
  PQconninfoFree(options);
  return sets;
}
