#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "site/pg_connection.h"
#include "site/site_server.h"

// Real servers in front of or beside the regress cluster, for real faults: Debian's pgbouncer,
// a streaming standby, and a dump of the site to go back to. Each lives in a private folder
// and is stopped by its destructor. Construct them on the test's own thread, after
// prepare_site(): the servers are that thread's children and die with it.
namespace site_test {

namespace servers_detail {

constexpr const char* kBin = "/usr/lib/postgresql/15/bin/";
constexpr auto kBound = std::chrono::seconds(180);  // a busy 2-core machine

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

inline std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline std::string tail(const std::filesystem::path& file, std::size_t size = 3000) {
  const std::string text = read_all(file);
  return text.size() > size ? "..." + text.substr(text.size() - size) : text;
}

// Who runs the servers: the cluster's owner when we are root (pgbouncer and postgres refuse
// root), else ourselves.
struct Runner {
  bool switch_user = false;
  uid_t uid = getuid();
  gid_t gid = getgid();
  std::vector<gid_t> groups;
  std::string home;
};

inline const Runner& runner() {
  static const Runner found = [] {
    Runner r;
    if (geteuid() != 0) return r;
    PgConnection admin(server().admin("postgres"));
    const std::string data = admin.query("SHOW data_directory").text(0, 0);
    struct stat st {};
    if (stat(data.c_str(), &st) != 0) fail("cannot stat the cluster's data directory " + data);
    const passwd* pw = getpwuid(st.st_uid);
    if (!pw) fail("the cluster's owner (uid " + std::to_string(st.st_uid) + ") has no name");
    r.switch_user = st.st_uid != 0;
    r.uid = pw->pw_uid;
    r.gid = pw->pw_gid;
    r.home = pw->pw_dir;
    int count = 64;
    r.groups.resize(count);
    if (getgrouplist(pw->pw_name, pw->pw_gid, r.groups.data(), &count) < 0) {
      r.groups.resize(count);
      getgrouplist(pw->pw_name, pw->pw_gid, r.groups.data(), &count);
    }
    r.groups.resize(count);
    return r;
  }();
  return found;
}

inline void give_to_runner(const std::filesystem::path& path) {
  if (runner().switch_user && chown(path.c_str(), runner().uid, runner().gid) != 0)
    fail("cannot hand " + path.string() + " to the cluster's owner");
}

// A fresh 0700 folder, the runner's when as_runner; removed with everything in it.
class PrivateDir {
 public:
  PrivateDir(const std::string& name, bool as_runner) {
    std::string pattern = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) fail("cannot make a folder like " + pattern);
    path_ = pattern;
    if (as_runner) give_to_runner(path_);
  }
  ~PrivateDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir& operator=(PrivateDir&&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text,
                       bool for_runner) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    if (!out.flush()) fail("cannot write " + path.string());
  }
  chmod(path.c_str(), 0600);
  if (for_runner) give_to_runner(path);
}

// A port nobody listens on at 127.0.0.1 just now.
inline int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    fail("cannot find a free port");
  close(fd);
  return ntohs(address.sin_port);
}

inline bool accepts_tcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

// Starts program (a full path) with our environment plus extra (NAME=value), as the runner
// when as_runner, in folder cwd, its output into out_fd. It gets death_signal when this
// thread ends, so a crashed test leaves no server behind.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra,
                   bool as_runner, const std::filesystem::path& cwd, int out_fd, int death_signal) {
  const bool drop = as_runner && runner().switch_user;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = drop && name == "HOME";
    for (const std::string& x : extra) replaced |= x.substr(0, x.find('=')) == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  if (drop) env.push_back("HOME=" + runner().home);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  args.push_back(nullptr);
  envp.push_back(nullptr);
  const Runner& r = runner();
  const std::string dir = cwd.string();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) fail("cannot fork for " + argv[0]);
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(out_fd, 2) < 0) _exit(126);
    if (drop && (setgroups(r.groups.size(), r.groups.data()) != 0 || setgid(r.gid) != 0 ||
                 setuid(r.uid) != 0))
      _exit(126);
    // Set after setuid, which clears it.
    if (prctl(PR_SET_PDEATHSIG, death_signal) != 0 || getppid() != parent) _exit(126);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid up to limit; its exit status, or -1 when it is still running. Woken by the
// child's end itself (a pidfd becomes readable), not by polling.
inline int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, pidfd >= 0 ? WNOHANG : 0);
    if (done == pid || done < 0) {
      if (pidfd >= 0) close(pidfd);
      return done == pid ? status : 0;  // 0: not ours any more
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      close(pidfd);
      return -1;
    }
    pollfd ended{pidfd, POLLIN, 0};
    poll(&ended, 1, static_cast<int>(left.count()));
  }
}

inline std::string describe(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  return line;
}

// Runs a command to its end; throws with its output when it fails.
inline std::string run(const std::vector<std::string>& argv,
                       const std::vector<std::string>& extra = {}, bool as_runner = false,
                       const std::filesystem::path& cwd = "/") {
  const std::unique_ptr<FILE, int (*)(FILE*)> out(std::tmpfile(), &std::fclose);
  if (!out) fail("cannot make a file for the output of " + argv[0]);
  const pid_t pid = spawn(argv, extra, as_runner, cwd, fileno(out.get()), SIGKILL);
  int status = wait_exit(pid, kBound);
  if (status < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::string text;
  std::rewind(out.get());
  for (int c; (c = std::fgetc(out.get())) != EOF;) text += static_cast<char>(c);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    fail(describe(argv) + " failed (wait status " + std::to_string(status) + "):\n" + text);
  return text;
}

// A server we started: stopped with stop_signal, then killed if it lingers.
inline void end_child(pid_t& pid, int stop_signal) {
  if (pid <= 0) return;
  kill(pid, stop_signal);
  if (wait_exit(pid, std::chrono::seconds(60)) < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  pid = -1;
}

inline bool still_running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

inline std::string admin_password_env() { return "PGPASSWORD=" + server().admin_password; }

}  // namespace servers_detail

// Debian's pgbouncer in transaction pooling in front of the cluster's database "site",
// checking the station roles' passwords (scram-sha-256) from an auth file of its own.
class Pgbouncer {
 public:
  Pgbouncer() : dir_("site-pgbouncer", true) {
    namespace d = servers_detail;
    std::string users;
    for (const char* role : {"door1", "door2", "door3", "office"})
      users += std::string("\"") + role + "\" \"" + role + "-secret\"\n";
    d::write_file(dir_ / "userlist.txt", users, true);
    // A port taken between free_port() and pgbouncer's bind is tried again.
    for (int attempt = 1;; ++attempt) {
      port_ = d::free_port();
      write_ini();
      try {
        start();
        return;
      } catch (const std::runtime_error&) {
        if (attempt == 3) throw;
      }
    }
  }
  ~Pgbouncer() { stop(); }
  Pgbouncer(const Pgbouncer&) = delete;
  Pgbouncer& operator=(const Pgbouncer&) = delete;

  int port() const { return port_; }
  // For a station: no password, which libpq finds in the pgpass file.
  std::string conninfo(const std::string& user, const std::string& database = "site") const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
  }

  // Returns once pgbouncer accepts connections on its port.
  void start() {
    namespace d = servers_detail;
    if (pid_ > 0) return;
    const int out = open((dir_ / "pgbouncer.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) d::fail("cannot open pgbouncer's output file");
    pid_ = d::spawn({"/usr/sbin/pgbouncer", (dir_ / "pgbouncer.ini").string()}, {}, true,
                    dir_.path(), out, SIGTERM);
    close(out);
    const bool up =
        eventually([&] { return !d::still_running(pid_) || d::accepts_tcp(port_); }, d::kBound);
    if (!up || !d::still_running(pid_)) {
      d::end_child(pid_, SIGTERM);
      d::fail("pgbouncer did not come up on 127.0.0.1:" + std::to_string(port_) +
              "; its output:\n" + d::tail(dir_ / "pgbouncer.out") + "\nits log:\n" +
              d::tail(dir_ / "pgbouncer.log"));
    }
  }
  // Immediate shutdown: clients and server connections are cut.
  void stop() { servers_detail::end_child(pid_, SIGTERM); }
  void restart() {
    stop();
    start();
  }

 private:
  void write_ini() {
    const std::string d = dir_.path().string();
    const std::string primary = "host=127.0.0.1 port=" + server().port;
    std::ostringstream ini;
    ini << "[databases]\n"
        << "site = " << primary << " dbname=site\n"
        << "* = " << primary << "\n"
        << "[pgbouncer]\n"
        << "listen_addr = 127.0.0.1\n"
        << "listen_port = " << port_ << "\n"
        << "unix_socket_dir = " << d << "\n"
        << "pidfile = " << d << "/pgbouncer.pid\n"
        << "logfile = " << d << "/pgbouncer.log\n"
        << "auth_type = scram-sha-256\n"
        << "auth_file = " << d << "/userlist.txt\n"
        << "pool_mode = transaction\n"
        << "max_client_conn = 200\n"
        << "default_pool_size = 20\n"
        // A server back from a stop is tried again soon, not after the default 15 s.
        << "server_login_retry = 1\n"
        << "ignore_startup_parameters = extra_float_digits,options\n";
    servers_detail::write_file(dir_ / "pgbouncer.ini", ini.str(), true);
  }

  servers_detail::PrivateDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A hot standby of the regress cluster, made with pg_basebackup -R and streaming from it on a
// port of its own at 127.0.0.1.
class StreamingStandby {
 public:
  StreamingStandby() : dir_("site-standby", true) {
    namespace d = servers_detail;
    const Server& s = server();
    allow_replication();
    d::run({std::string(d::kBin) + "pg_basebackup", "-h", "127.0.0.1", "-p", s.port, "-U",
            s.admin_user, "-D", data(), "-R", "-X", "stream", "-c", "fast", "-N"},
           {d::admin_password_env()}, true, dir_.path());
    write_config();
    for (int attempt = 1;; ++attempt) {
      port_ = d::free_port();
      try {
        start({});
        break;
      } catch (const std::runtime_error&) {
        if (attempt == 3) throw;
      }
    }
    const bool streaming = eventually(
        [&] {
          return query("SELECT count(*) FROM pg_stat_wal_receiver WHERE status = 'streaming'") ==
                 "1";
        },
        d::kBound);
    if (!streaming) d::fail("the standby does not stream; its log:\n" + d::tail(dir_ / "log"));
  }
  ~StreamingStandby() {
    servers_detail::end_child(pid_, SIGINT);
    // Later tests need their server back.
    if (primary_killed_ && std::system("pg_ctlcluster 15 regress status >/dev/null") != 0 &&
        std::system("pg_ctlcluster 15 regress start") != 0)
      ADD_FAILURE() << "the regress cluster did not start again";
  }
  StreamingStandby(const StreamingStandby&) = delete;
  StreamingStandby& operator=(const StreamingStandby&) = delete;

  int port() const { return port_; }
  std::string conninfo(const std::string& user, const std::string& database = "site") const {
    return "host=127.0.0.1 port=" + std::to_string(port_) + " dbname=" + database + " user=" + user;
  }
  std::string admin(const std::string& database = "site") const {
    return conninfo(server().admin_user, database) + " password=" + server().admin_password;
  }

  // Until the standby has replayed all the primary has written so far.
  void wait_caught_up() {
    const std::string target =
        PgConnection(server().admin()).query("SELECT pg_current_wal_lsn()").text(0, 0);
    std::string replayed;
    const bool caught_up = eventually(
        [&] {
          replayed = query("SELECT pg_last_wal_replay_lsn()");
          return query("SELECT pg_last_wal_replay_lsn() >= '" + target + "'") == "t";
        },
        servers_detail::kBound);
    if (!caught_up)
      servers_detail::fail("the standby replayed up to " + replayed + ", not to " + target +
                           "; its log:\n" + servers_detail::tail(dir_ / "log"));
  }

  // The standby stops receiving WAL and keeps only what it had: it is started again
  // without a primary, which is certain where a reload would race the WAL in flight.
  void cut_streaming() {
    servers_detail::end_child(pid_, SIGINT);
    start({"-c", "primary_conninfo="});
  }

  // Returns once the standby accepts writes.
  void promote() {
    namespace d = servers_detail;
    d::run({std::string(d::kBin) + "pg_ctl", "-D", data(), "-w", "-t", "180", "promote"}, {}, true,
           dir_.path());
    if (!eventually([&] { return query("SELECT pg_is_in_recovery()") == "f"; }, d::kBound))
      d::fail("the promoted standby is still in recovery; its log:\n" + d::tail(dir_ / "log"));
  }

  // The primary dies as in a power cut; the destructor starts it again.
  void kill_primary_immediately() {
    primary_killed_ = true;
    servers_detail::run({"/usr/bin/pg_ctlcluster", "15", "regress", "stop", "-m", "immediate"});
  }

 private:
  std::string data() const { return (dir_ / "data").string(); }

  // The answer to one query on the standby, or "" while it cannot answer.
  std::string query(const std::string& sql) const {
    try {
      PgConnection standby(admin("postgres") + " connect_timeout=5");
      return standby.query(sql.c_str()).text(0, 0);
    } catch (const SiteError&) {
      return "";
    }
  }

  // The admin's replication connections over 127.0.0.1; pg_hba gets a line when they are
  // refused.
  static void allow_replication() {
    const Server& s = server();
    const std::string replication = "host=127.0.0.1 port=" + s.port + " user=" + s.admin_user +
                                    " password=" + s.admin_password +
                                    " dbname=postgres replication=true";
    const auto connects = [&] {
      try {
        PgConnection probe(replication);
        return true;
      } catch (const SiteError&) {
        return false;
      }
    };
    if (connects()) return;
    PgConnection admin(s.admin("postgres"));
    const std::string hba = admin.query("SHOW hba_file").text(0, 0);
    std::ofstream(hba, std::ios::app) << "host replication all 127.0.0.1/32 scram-sha-256\n";
    admin.query("SELECT pg_reload_conf()");
    if (!eventually(connects, servers_detail::kBound))
      servers_detail::fail("the admin cannot make replication connections to the cluster, " +
                           std::string("even after adding a line to ") + hba);
  }

  // Debian keeps the cluster's configuration outside its data directory, so the copy has
  // none: the standby gets the primary's access rules and the settings a hot standby must
  // match.
  void write_config() {
    namespace d = servers_detail;
    PgConnection primary(server().admin("postgres"));
    const auto show = [&](const char* name) {
      return primary.query((std::string("SHOW ") + name).c_str()).text(0, 0);
    };
    std::string conf =
        "cluster_name = 'site_standby'\nhot_standby = on\nfsync = off\n"
        "shared_buffers = 32MB\nlog_line_prefix = '%m [%p] '\n";
    for (const char* must_match : {"max_connections", "max_worker_processes", "max_wal_senders",
                                   "max_prepared_transactions", "max_locks_per_transaction"})
      conf += std::string(must_match) + " = " + show(must_match) + "\n";
    d::write_file(dir_ / "data/postgresql.conf", conf, true);
    const std::string hba = d::read_all(show("hba_file"));
    if (hba.empty()) d::fail("cannot read the cluster's " + show("hba_file"));
    d::write_file(dir_ / "data/pg_hba.conf", hba, true);
    d::write_file(dir_ / "data/pg_ident.conf", d::read_all(show("ident_file")), true);
  }

  // The postmaster as our child; returns once it answers.
  void start(const std::vector<std::string>& options) {
    namespace d = servers_detail;
    // -h and -k: listen on 127.0.0.1 and put the socket in the private folder.
    std::vector<std::string> argv = {std::string(d::kBin) + "postgres",
                                     "-D",
                                     data(),
                                     "-p",
                                     std::to_string(port_),
                                     "-h",
                                     "127.0.0.1",
                                     "-k",
                                     dir_.path().string()};
    argv.insert(argv.end(), options.begin(), options.end());
    const int out = open((dir_ / "log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0) d::fail("cannot open the standby's log");
    // SIGQUIT: an immediate shutdown that still frees the shared memory.
    pid_ = d::spawn(argv, {}, true, dir_.path(), out, SIGQUIT);
    close(out);
    const std::string ping = admin("postgres") + " connect_timeout=5";
    const bool up = eventually(
        [&] { return !d::still_running(pid_) || PQping(ping.c_str()) == PQPING_OK; }, d::kBound);
    if (!up || !d::still_running(pid_)) {
      d::end_child(pid_, SIGQUIT);
      d::fail("the standby did not come up on 127.0.0.1:" + std::to_string(port_) + "; its log:\n" +
              d::tail(dir_ / "log"));
    }
  }

  servers_detail::PrivateDir dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  bool primary_killed_ = false;
};

// A pg_dump -Fc of the database "site", in a file removed with it.
class SiteDump {
 public:
  SiteDump() : dir_("site-dump", false) {}
  std::string path() const { return (dir_ / "site.dump").string(); }

 private:
  servers_detail::PrivateDir dir_;
};

inline SiteDump dump_site() {
  namespace d = servers_detail;
  const Server& s = server();
  SiteDump dump;
  d::run({std::string(d::kBin) + "pg_dump", "-Fc", "-h", s.host, "-p", s.port, "-U", s.admin_user,
          "-d", "site", "-f", dump.path()},
         {d::admin_password_env()});
  return dump;
}

// The site as it was at the dump, in one transaction.
inline void restore_site(const SiteDump& dump) {
  namespace d = servers_detail;
  const Server& s = server();
  d::run({std::string(d::kBin) + "pg_restore", "--clean", "--if-exists", "--single-transaction",
          "-h", s.host, "-p", s.port, "-U", s.admin_user, "-d", "site", dump.path()},
         {d::admin_password_env()});
}

}  // namespace site_test
