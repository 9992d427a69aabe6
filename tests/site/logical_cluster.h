#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "site/pg_connection.h"
#include "site/site_servers.h"

// A PostgreSQL 15 cluster of its own for logical replication: made with initdb in a private
// folder, wal_level = logical, TLS with a certificate made for it, listening at 127.0.0.1 on
// a free port. Run as the regress cluster's owner when we are root. Its administrator logs in
// with a password over TCP; other logins too (scram-sha-256). Stopped by its destructor.
namespace site_test {

class LogicalCluster {
 public:
  explicit LogicalCluster(const std::string& name) : name_(name), dir_("logical-" + name, true) {
    namespace d = servers_detail;
    d::write_file(dir_ / "pw", kAdminPassword, true);
    d::run({std::string(d::kBin) + "initdb", "-D", data(), "-U", kAdmin, "--pwfile",
            (dir_ / "pw").string(), "--auth-local=scram-sha-256", "--auth-host=scram-sha-256", "-E",
            "UTF8", "--locale=C.UTF-8", "--no-sync"},
           {}, true, dir_.path());
    d::run(
        {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
         "/CN=127.0.0.1", "-keyout", data() + "/server.key", "-out", data() + "/server.crt"},
        {}, true, dir_.path());
    std::string conf = d::read_all(dir_ / "data/postgresql.conf");
    conf +=
        "wal_level = logical\nssl = on\nfsync = off\nshared_buffers = 64MB\n"
        "max_wal_senders = 20\nmax_replication_slots = 20\n"
        "max_logical_replication_workers = 20\nmax_worker_processes = 30\n"
        "wal_sender_timeout = 10s\nwal_receiver_timeout = 10s\n"
        "wal_retrieve_retry_interval = 1s\nlog_line_prefix = '%m [%p] '\n"
        "cluster_name = '" +
        name + "'\n";
    d::write_file(dir_ / "data/postgresql.conf", conf, true);
    for (int attempt = 1;; ++attempt) {
      port_ = d::free_port();
      try {
        start();
        return;
      } catch (const std::runtime_error&) {
        if (attempt == 3) throw;
      }
    }
  }
  ~LogicalCluster() { stop(); }
  LogicalCluster(const LogicalCluster&) = delete;
  LogicalCluster& operator=(const LogicalCluster&) = delete;

  static constexpr const char* kAdmin = "meridal_admin";
  static constexpr const char* kAdminPassword = "admin-secret";

  std::string conninfo(const std::string& user, const std::string& database) const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
  }
  std::string admin(const std::string& database = "postgres") const {
    return conninfo(kAdmin, database) + " password=" + kAdminPassword;
  }
  // libpq's variables that point a tool (psql, pg_dump, the scripts) at this cluster.
  std::vector<std::string> tool_env(const std::string& database) const {
    return {"PGHOST=127.0.0.1", "PGPORT=" + std::to_string(port_), std::string("PGUSER=") + kAdmin,
            std::string("PGPASSWORD=") + kAdminPassword, "PGDATABASE=" + database};
  }
  // The first field of the first row, or "" when there is none.
  std::string query(const std::string& database, const std::string& sql) const {
    PgConnection admin_link(admin(database));
    const PgResult result = admin_link.query(sql.c_str());
    return result.rows() == 0 ? "" : result.text(0, 0);
  }
  void execute(const std::string& database, const std::string& sql) const {
    PgConnection admin_link(admin(database));
    admin_link.execute(sql.c_str());
  }
  // A program with this cluster's database as libpq's default; its output.
  std::string run(const std::string& database, const std::vector<std::string>& argv) const {
    return servers_detail::run(argv, tool_env(database));
  }

  // A fast shutdown: head office's apply workers or the site's senders end with it.
  void stop() { servers_detail::end_child(pid_, SIGINT); }
  // Returns once it answers.
  void start() {
    namespace d = servers_detail;
    if (pid_ > 0) return;
    const int out = open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) d::fail("cannot open the log of cluster " + name_);
    pid_ = d::spawn({std::string(d::kBin) + "postgres", "-D", data(), "-p", std::to_string(port_),
                     "-h", "127.0.0.1", "-k", dir_.path().string()},
                    {}, true, dir_.path(), out, SIGQUIT);
    close(out);
    const std::string ping = admin() + " connect_timeout=5";
    const bool up = eventually(
        [&] { return !d::still_running(pid_) || PQping(ping.c_str()) == PQPING_OK; }, d::kBound);
    if (!up || !d::still_running(pid_)) {
      d::end_child(pid_, SIGQUIT);
      d::fail("cluster " + name_ + " did not come up on 127.0.0.1:" + std::to_string(port_) +
              "; its log:\n" + d::tail(dir_ / "log"));
    }
  }
  std::string log_tail() const { return servers_detail::tail(dir_ / "log"); }

 private:
  std::string data() const { return (dir_ / "data").string(); }

  std::string name_;
  servers_detail::PrivateDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace site_test
