#pragma once
#include <libpq-fe.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "site/site_conf.h"

// RAII for one libpq connection and its results; every failure throws SiteError, whose text
// is the server's or libpq's whole message, on one line, without any password.

class SiteError : public std::runtime_error {
 public:
  explicit SiteError(const std::string& text, std::string sqlstate = {})
      : std::runtime_error(text), sqlstate_(std::move(sqlstate)) {}
  // The server refused the data itself (a bad value, a broken constraint, a size limit), not
  // the connection, a right or the server's state: sending other records may still work.
  bool refuses_data() const;
  // A row with the same key is there already.
  bool duplicates_key() const { return sqlstate_ == "23505"; }
  // The statement ran past its time (statement_timeout) or was cancelled.
  bool timed_out() const { return sqlstate_ == "57014"; }
  // A lock the statement needed was not had in time (lock_timeout).
  bool locked() const { return sqlstate_ == "55P03"; }

 private:
  std::string sqlstate_;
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
  bool is_null(int row, int column) const { return PQgetisnull(result_, row, column) == 1; }

 private:
  PGresult* result_;
};

class PgConnection {
 public:
  // Connects with the options libpq's parser reads from conninfo (a string it cannot read is
  // told in fixed words, as libpq's would quote it), with client_encoding UTF8; waits at most
  // 10 s unless the string sets connect_timeout; dead networks are noticed through TCP
  // keepalives unless the string sets its own.
  // While it connects, stop is looked at every 100 ms: set, it gives up.
  explicit PgConnection(const std::string& conninfo, const std::atomic<bool>* stop = nullptr);
  // The same as role, signed in with its password: the two go to libpq only and override
  // whatever conninfo says. The site view names itself application_name.
  PgConnection(const std::string& conninfo, const std::string& role, const std::string& password,
               const char* application_name);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // A statement without rows to read, with text parameters; returns the rows it touched.
  std::size_t execute(const char* sql, const std::vector<std::string>& parameters = {});
  // Statements without parameters, several at once, separated by ';'.
  void run(const std::string& statements);
  // A statement with text parameters, returning its rows.
  PgResult query(const char* sql, const std::vector<std::string>& parameters = {});
  // The same for a statement run often: prepared under name once per connection, so the
  // server plans it once rather than at every run.
  PgResult query_prepared(const char* name, const char* sql,
                          const std::vector<std::string>& parameters);
  // Connects again as before, with the same options and password (libpq keeps them);
  // throws SiteError when it cannot. Waits at most the connect timeout.
  void reconnect();
  // Asks the server to cancel the statement under way; from any thread.
  void cancel();
  // Empty when the connection is encrypted or stays on this machine; else a warning.
  std::string plain_text_warning() const;

  // For LISTEN: the socket to wait on, and whether a notification came since the last call
  // (reading what the server sent without waiting). Throws SiteError when the link is lost.
  int socket() const { return PQsocket(connection_); }
  bool ok() const { return PQstatus(connection_) == CONNECTION_OK; }
  bool take_notifications();

 private:
  using Options = std::vector<std::pair<std::string, std::string>>;
  // conninfo's options as libpq's parser reads them, over our defaults, then overrides.
  void connect(const std::string& conninfo, const char* application_name, const Options& overrides,
               const std::atomic<bool>* stop = nullptr);
  // Waits for the connection started, at most connect_timeout seconds.
  void finish_connecting(int timeout_seconds, const std::atomic<bool>* stop);
  [[noreturn]] void fail() const;
  PGresult* checked(PGresult* result, ExecStatusType expected) const;
  PGconn* connection_ = nullptr;
  std::set<std::string> prepared_;  // on this connection; a new one has none
  std::mutex cancel_mutex_;
  PGcancel* canceller_ = nullptr;
};

// What makes conninfo unfit for site.conf: a string libpq cannot read (told without its
// text, which may hold a password), one that holds a password, or a URI whose user part
// libpq would read as host and port. Nothing when it is fit.
std::optional<std::string> conninfo_problem(const std::string& conninfo);

// Whether conninfo, a string libpq can read, gives keyword a value.
bool conninfo_sets(const std::string& conninfo, const char* keyword);

// site.conf at path, Invalid also when its conninfo has a problem as above.
SiteConf read_usable_site_conf(const std::string& path);
