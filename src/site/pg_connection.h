#pragma once
#include <libpq-fe.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// RAII for one libpq connection and its results; every failure throws SiteError, whose text
// is the server's or libpq's first line with any password taken out.

class SiteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result) {}
  ~PgResult() { PQclear(result_); }
  PgResult(const PgResult&) = delete;
  PgResult& operator=(const PgResult&) = delete;
  PgResult(PgResult&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }

  int rows() const { return PQntuples(result_); }
  int columns() const { return PQnfields(result_); }
  std::string text(int row, int column) const;

 private:
  PGresult* result_;
};

class PgConnection {
 public:
  // Connects, waiting at most 10 s unless the string sets connect_timeout; dead networks are
  // noticed through TCP keepalives unless the string sets its own.
  explicit PgConnection(const std::string& conninfo);
  // The same as role, signed in with its password: the two go to libpq only and override
  // whatever conninfo says. The site view names itself application_name.
  PgConnection(const std::string& conninfo, const std::string& role, const std::string& password,
               const char* application_name);
  ~PgConnection() { PQfinish(connection_); }
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // A statement without rows to read, with text parameters.
  void execute(const char* sql, const std::vector<std::string>& parameters = {});
  // A statement with text parameters, returning its rows.
  PgResult query(const char* sql, const std::vector<std::string>& parameters = {});
  // COPY ... FROM STDIN with data in COPY's text format.
  void copy_in(const char* sql, const std::string& data);

  // For LISTEN: the socket to wait on, and whether a notification came since the last call
  // (reading what the server sent without waiting). Throws SiteError when the link is lost.
  int socket() const { return PQsocket(connection_); }
  bool ok() const { return PQstatus(connection_) == CONNECTION_OK; }
  bool take_notifications();

 private:
  [[noreturn]] void fail() const;
  PGresult* checked(PGresult* result, ExecStatusType expected) const;
  void connect(const char* const* keywords, const char* const* values);
  PGconn* connection_ = nullptr;
};

// What makes conninfo unfit for site.conf: a string libpq cannot read, or one that holds a
// password. Nothing when it is fit.
std::optional<std::string> conninfo_problem(const std::string& conninfo);

// Whether conninfo, a string libpq can read, gives keyword a value.
bool conninfo_sets(const std::string& conninfo, const char* keyword);

// The first line of a libpq or server message, without any password.
std::string site_error_text(const char* message);
