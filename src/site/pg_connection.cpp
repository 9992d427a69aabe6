#include "site/pg_connection.h"

#include <algorithm>
#include <poll.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/secret_wipe.h"

namespace {

// libpq's or the server's message, every line of it joined into one, without a password.
std::string message_text(const char* message) {
  std::string text = message ? message : "";
  std::string joined;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // On a line of blanks find_first_not_of gives npos and erase empties it, so it adds no
    // separator. "ERROR: x\n  DETAIL: y\n" becomes "ERROR: x; DETAIL: y".
    line.erase(0, line.find_first_not_of(" \t"));
    if (!line.empty()) joined += (joined.empty() ? "" : "; ") + line;
    start = end + 1;
  }
  if (joined.empty()) joined = "no message from the server";
  return without_password(joined);
}

using Options = std::vector<std::pair<std::string, std::string>>;

// The options libpq reads from conninfo, by libpq's own parser; nothing when it cannot.
std::optional<Options> parsed(const std::string& conninfo) {
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  PQfreemem(error);  // its text may quote the password
  if (!options) return std::nullopt;
  Options set;
  // The array ends at a null keyword, and a null val marks an option the string does not set.
  // Skipping those lets the defaults in connect stand.
  for (const PQconninfoOption* o = options; o->keyword; ++o)
    if (o->val) set.emplace_back(o->keyword, o->val);
  PQconninfoFree(options);
  return set;
}

constexpr const char* kUnreadable =
    "libpq cannot read the connection string (its text is not shown, as it may hold a password)";

bool is_uri(const std::string& conninfo) {
  return conninfo.rfind("postgresql://", 0) == 0 || conninfo.rfind("postgres://", 0) == 0;
}

// libpq reads a URI's user:password@ only when no / comes before the @; "door1:pa/ss@db"
// would make door1 the host and pa the port, and pass the rest on as text.
bool misreads_user_part(const std::string& conninfo) {
  if (!is_uri(conninfo)) return false;
  const std::string rest = conninfo.substr(conninfo.find("//") + 2);
  const auto at = rest.find('@');
  return at != std::string::npos && rest.find_first_of("/?", 0) < at;
}

// Wipes the passwords among the options when it goes, however the connecting ends.
struct PasswordsWiped {
  std::vector<std::pair<std::string, std::string>>& options;
  ~PasswordsWiped() {
    for (auto& [keyword, value] : options)
      if (keyword == "password") wipe_secret(value);
  }
};

}  // namespace

bool SiteError::refuses_data() const {
  // 22: data exception, 23: integrity constraint violation, 54: program limit exceeded,
  // P0: raised by a PL/pgSQL function (a trigger's RAISE).
  return sqlstate_.size() == 5 && (sqlstate_.rfind("22", 0) == 0 || sqlstate_.rfind("23", 0) == 0 ||
                                   sqlstate_.rfind("54", 0) == 0 || sqlstate_.rfind("P0", 0) == 0);
}

std::string PgResult::text(int row, int column) const { return PQgetvalue(result_, row, column); }

PgConnection::PgConnection(const std::string& conninfo, const std::atomic<bool>* stop) {
  connect(conninfo, "meridal-station", {}, stop);
}

PgConnection::~PgConnection() {
  {
    const std::lock_guard lock(cancel_mutex_);
    PQfreeCancel(canceller_);
    canceller_ = nullptr;
  }
  PQfinish(connection_);
}

void PgConnection::cancel() {
  const std::lock_guard lock(cancel_mutex_);
  if (!canceller_) return;
  std::array<char, 256> ignored{};
  PQcancel(canceller_, ignored.data(), static_cast<int>(ignored.size()));
}

void PgConnection::finish_connecting(int timeout_seconds, const std::atomic<bool>* stop) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
  while (polling != PGRES_POLLING_OK && polling != PGRES_POLLING_FAILED) {
    if (stop && *stop) {
      PQfinish(connection_);
      connection_ = nullptr;
      throw SiteError("could not connect: the station is stopping");
    }
    if (std::chrono::steady_clock::now() > end) {
      PQfinish(connection_);
      connection_ = nullptr;
      throw SiteError("could not connect: timeout expired");
    }
    pollfd watched{PQsocket(connection_),
                   static_cast<short>(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    const int ready = watched.fd < 0 ? 0 : poll(&watched, 1, 100);
    if (ready != 0 || watched.fd < 0) polling = PQconnectPoll(connection_);
  }
}

PgConnection::PgConnection(const std::string& conninfo, const std::string& role,
                           const std::string& password, const char* application_name) {
  if (password.empty()) throw SiteError("could not connect: no password given");
  Options overrides{{"user", role}, {"password", password}};
  const PasswordsWiped wiped{overrides};
  connect(conninfo, application_name, overrides);
  // A server that lets the role in without its password (trust, peer) would let anyone in.
  if (!PQconnectionUsedPassword(connection_)) {
    PQfinish(connection_);
    connection_ = nullptr;
    throw SiteError("the site server did not ask for the password, so it proves nothing");
  }
}

void PgConnection::connect(const std::string& conninfo, const char* application_name,
                           const Options& overrides, const std::atomic<bool>* stop) {
  std::optional<Options> options = parsed(conninfo);
  if (!options) throw SiteError(std::string("could not connect: ") + kUnreadable);
  const PasswordsWiped parsed_wiped{*options};
  if (misreads_user_part(conninfo))
    throw SiteError("could not connect: " + *conninfo_problem(conninfo));
  // Defaults the string may override; then what it sets; then the overrides and UTF-8.
  Options all = {{"connect_timeout", "10"},     {"keepalives_idle", "10"},
                 {"keepalives_interval", "5"},  {"keepalives_count", "3"},
                 {"tcp_user_timeout", "30000"}, {"fallback_application_name", application_name}};
  for (auto& [keyword, value] : *options)
    if (keyword != "client_encoding") all.emplace_back(keyword, value);
  all.insert(all.end(), overrides.begin(), overrides.end());
  all.emplace_back("client_encoding", "UTF8");
  // libpq keeps its own copy: these are not needed past PQconnectStartParams.
  const PasswordsWiped wiped{all};
  std::vector<const char*> keywords, values;
  for (const auto& [keyword, value] : all) {
    keywords.push_back(keyword.c_str());
    values.push_back(value.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  int timeout_seconds = 10;
  for (const auto& [keyword, value] : all)
    if (keyword == "connect_timeout") timeout_seconds = std::max(2, std::atoi(value.c_str()));
  connection_ = PQconnectStartParams(keywords.data(), values.data(), 0);
  if (!connection_) throw SiteError("could not connect: out of memory");
  if (PQstatus(connection_) != CONNECTION_BAD) finish_connecting(timeout_seconds, stop);
  if (PQstatus(connection_) != CONNECTION_OK) {
    const std::string text = message_text(PQerrorMessage(connection_));
    PQfinish(connection_);
    connection_ = nullptr;
    throw SiteError("could not connect: " + text);
  }
  // The server's notices would otherwise go to stderr; failures come as errors anyway.
  PQsetNoticeProcessor(
      connection_, [](void*, const char*) {}, nullptr);
  const std::lock_guard lock(cancel_mutex_);
  canceller_ = PQgetCancel(connection_);
}

void PgConnection::reconnect() {
  const std::lock_guard lock(cancel_mutex_);
  PQfreeCancel(canceller_);
  canceller_ = nullptr;
  prepared_.clear();
  PQreset(connection_);
  if (PQstatus(connection_) != CONNECTION_OK)
    throw SiteError("could not connect: " + message_text(PQerrorMessage(connection_)));
  canceller_ = PQgetCancel(connection_);
}

// Drains the whole queue, so several notifications give a single true.
bool PgConnection::take_notifications() {
  if (PQconsumeInput(connection_) != 1) fail();
  bool any = false;
  while (PGnotify* notification = PQnotifies(connection_)) {
    PQfreemem(notification);
    any = true;
  }
  return any;
}

void PgConnection::fail() const { throw SiteError(message_text(PQerrorMessage(connection_))); }

// Takes over result: it is either returned to the caller, who must clear it, or cleared here
// before the throw. A null result counts as a fatal error in PQresultStatus, and its message then
// comes from the connection. The error is built before PQclear because state and the message point
// into the result.
PGresult* PgConnection::checked(PGresult* result, ExecStatusType expected) const {
  if (PQresultStatus(result) == expected) return result;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  SiteError error(message_text(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_)),
                  state ? state : "");
  PQclear(result);
  throw error;
}

namespace {

// The server infers the parameter types, and values are sent as C strings: a NUL byte would end
// one early, and SQL NULL cannot be passed. The returned result is unchecked and belongs to the
// caller.
PGresult* with_parameters(PGconn* connection, const char* sql,
                          const std::vector<std::string>& parameters) {
  std::vector<const char*> values;
  for (const std::string& p : parameters) values.push_back(p.c_str());
  return PQexecParams(connection, sql, static_cast<int>(values.size()), nullptr, values.data(),
                      nullptr, nullptr, 0);
}

// The count is an empty string for commands such as BEGIN, which std::stoull would throw on; those
// give 0. "INSERT 0 5" gives 5.
std::size_t touched(PGresult* result) {
  const char* count = PQcmdTuples(result);
  return count && *count ? std::stoull(count) : 0;
}

}  // namespace

// A statement that returns rows has status PGRES_TUPLES_OK and would throw here; it belongs in
// query.
std::size_t PgConnection::execute(const char* sql, const std::vector<std::string>& parameters) {
  PGresult* result = checked(with_parameters(connection_, sql, parameters), PGRES_COMMAND_OK);
  const std::size_t rows = touched(result);
  PQclear(result);
  return rows;
}

void PgConnection::run(const std::string& statements) {
  PQclear(checked(PQexec(connection_, statements.c_str()), PGRES_COMMAND_OK));
}

PgResult PgConnection::query(const char* sql, const std::vector<std::string>& parameters) {
  return PgResult(checked(with_parameters(connection_, sql, parameters), PGRES_TUPLES_OK));
}

PgResult PgConnection::query_prepared(const char* name, const char* sql,
                                      const std::vector<std::string>& parameters) {
  if (!prepared_.count(name)) {
    PQclear(checked(PQprepare(connection_, name, sql, 0, nullptr), PGRES_COMMAND_OK));
    prepared_.insert(name);
  }
  std::vector<const char*> values;
  for (const std::string& p : parameters) values.push_back(p.c_str());
  return PgResult(checked(PQexecPrepared(connection_, name, static_cast<int>(values.size()),
                                         values.data(), nullptr, nullptr, 0),
                          PGRES_TUPLES_OK));
}

std::string PgConnection::plain_text_warning() const {
  if (PQsslInUse(connection_)) return {};
  const std::string host = PQhost(connection_) ? PQhost(connection_) : "";
  const std::string address = PQhostaddr(connection_) ? PQhostaddr(connection_) : "";
  const bool local = host.empty() || host.front() == '/' || host.front() == '@' ||
                     host == "localhost" || address.rfind("127.", 0) == 0 || address == "::1" ||
                     host.rfind("127.", 0) == 0 || host == "::1";
  if (local) return {};
  return "the connection to " + host +
         " is not encrypted: records cross the network as plain text (set sslmode=verify-full)";
}

std::optional<std::string> conninfo_problem(const std::string& conninfo) {
  const std::optional<Options> options = parsed(conninfo);
  if (!options) return std::string(kUnreadable);
  if (misreads_user_part(conninfo))
    return "the connection string is a URI whose user part holds a / or ?, which libpq "
           "would read as host and port: write them as %2F and %3F, and keep any password "
           "in ~/.pgpass";
  // An empty password option passes, since it gives nothing away.
  for (const auto& [keyword, value] : *options)
    if (keyword == "password" && !value.empty())
      return "the connection string holds a password; put it in ~/.pgpass instead";
  return std::nullopt;
}

// Only a Valid file is examined further, so a problem found while reading it is kept. On a bad
// conninfo the string is dropped from the result, and with it any password it holds.
SiteConf read_usable_site_conf(const std::string& path) {
  SiteConf conf = read_site_conf(path);
  if (conf.state == SiteConf::State::Valid)
    if (auto problem = conninfo_problem(conf.conninfo))
      conf = {SiteConf::State::Invalid, {}, *problem};
  return conf;
}

// A keyword set to an empty value, such as sslmode='', counts as not set, and so does every
// keyword of an unreadable string.
bool conninfo_sets(const std::string& conninfo, const char* keyword) {
  const std::optional<Options> options = parsed(conninfo);
  if (!options) return false;
  return std::any_of(options->begin(), options->end(), [&](const auto& option) {
    return option.first == keyword && !option.second.empty();
  });
}
