// The site view under a year of a busy site: the Today page's time beside psql running its
// queries; sign-in, memory and threads while slow clients trickle headers and streams stay
// open; the time from an insert at the site to the row in every open event stream, and from a
// HIGH reading's insert to its alert at the top of 200 open Today pages. Run
// by scripts/site_view_bench.sh inside pg_virtualenv (the database "site", its SQL and
// door001… made).
//
//   site_view_bench DOORS RECORDS STREAMS SLOW
//   site_view_bench search DOORS RECORDS SITE_SQL MERIDAL_EXPORT   (see view_search_figures.h)
//
// The attack holds SLOW slow clients and half the STREAMS; the inserts are watched on all.
#include "view_clients.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/date_time_text.h"
#include "percentile.h"
#include "view_search_figures.h"
#include "site/pg_connection.h"
#include "site_view/chart_points.h"
#include "site_view/high_reads.h"
#include "site_view/site_reads.h"

namespace {

using namespace view_bench;
using bench::percentile;

constexpr int kPageRequests = 200;
constexpr int kSignIns = 50;
constexpr auto kSignInEvery = std::chrono::milliseconds(300);
constexpr int kReaderRoles = 4;
constexpr int kStreamsPerSession = 5;
// Below the view's 64 connections an address.
constexpr int kClientsPerAddress = 32;
constexpr int kClientThreads = 2;
// Today pages open for the HIGH alert's figure.
constexpr int kAlertPages = 200;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Without extra the string names no user, and that form goes into view.conf; the bench's own
// connections append their user, and a password where it is not in the environment.
std::string site(const std::string& extra = "") {
  return "host=" + env("PGHOST") + " port=" + env("PGPORT") + " dbname=site " + extra;
}

std::string reader_role(int session) {
  return "office" + std::to_string(1 + session % kReaderRoles);
}

// A number from /proc/PID/status, such as "VmRSS:" (KiB) or "Threads:".
long process_status(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

long open_files_limit(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line))
    if (line.rfind("Max open files", 0) == 0) return std::stol(line.substr(14));
  return 0;
}

void raise_open_files_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::perror("site_view_bench: setrlimit");
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void fill(int doors, long records, const std::string& identity = "'GUEST', 'NAME', 'CONTACT'") {
  PgConnection admin(site("user=" + env("PGUSER") + " password=" + env("PGPASSWORD")));
  for (int r = 0; r < kReaderRoles; ++r)
    admin.execute(("CREATE ROLE " + reader_role(r) + " LOGIN PASSWORD '" + reader_role(r) +
                   "-pw' IN ROLE meridal_reader")
                      .c_str());
  // A year in time order, as a site fills, a day's share each day; today's share came
  // between midnight and now, so the Today page is as busy at any hour the bench runs.
  // Each record of a door on its own rowid.
  const std::string per_day = std::to_string(std::max(1L, records / 365));
  const std::string sql =
      "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status, "
      "\"time\", \"date\", received_at) SELECT format('door%s', lpad((1 + i % " +
      std::to_string(doors) + ")::text, 3, '0')), i, " + identity +
      ", "
      "to_char(35.5 + (i % 31) * 0.1, 'FM90.0') || '°C', "
      "CASE WHEN i % 31 < 5 THEN 'LOW' WHEN i % 31 < 18 THEN 'NORMAL' WHEN i % 31 < 25 "
      "THEN 'SLIGHT' ELSE 'HIGH' END, to_char(at, 'HH24:MI:SS'), to_char(at, 'DD-MM-YYYY'), at "
      "FROM generate_series(1, " +
      std::to_string(records) +
      ") i, "
      "LATERAL (SELECT 364 - least(364, (i - 1) / " +
      per_day +
      ") AS days_ago, "
      "((i - 1) % " +
      per_day + ") / " + per_day +
      ".0 AS share) day, "
      "LATERAL (SELECT date_trunc('day', now()) - days_ago * interval '1 day' + share * "
      "CASE WHEN days_ago > 0 THEN interval '1 day' ELSE now() - date_trunc('day', now()) END "
      "AS at) made";
  const auto start = Clock::now();
  admin.execute(sql.c_str());
  // What autovacuum does on a live site: the visibility map, and the planner's figures.
  admin.execute("VACUUM ANALYZE site_records");
  std::printf("filled %ld records of %d doors in %.1f s\n", records, doors, ms_since(start) / 1000);
}

pid_t start_view(int port, const std::string& folder) {
  const std::string conf = folder + "/view.conf";
  std::ofstream(conf) << "listen = 127.0.0.1:" << port << "\nconninfo = " << site() << "\n";
  const std::string log = folder + "/view.log";
  const pid_t pid = fork();
  if (pid == 0) {
    // The view logs each sign-in: its log is shown only when the bench fails.
    if (!std::freopen(log.c_str(), "w", stderr)) _exit(126);
    unsetenv("PGPASSWORD");
    execl(SITE_VIEW_PATH, SITE_VIEW_PATH, "--config", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void wait_for_view(int port, const net::ip::address& local) {
  for (int i = 0;; ++i) {
    try {
      BlockingClient(port, local).request(http::verb::get, "/sign-in", "");
      return;
    } catch (const std::runtime_error&) {
      if (i == 200) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// psql's own \timing of the Today page's three queries, per run of all three.
std::vector<double> psql_times(int runs) {
  const std::string today = today_text();
  // The view's own statements, prepared once as the view prepares them.
  std::string script = std::string("PREPARE door_days(text) AS ") + kDoorDaysSql +
                       ";\nPREPARE newest_rows(text, int) AS " + kNewestRowsSql +
                       ";\nPREPARE unacknowledged_high(text, int, text) AS " +
                       unacknowledged_high_sql() + ";\n\\timing on\n";
  for (int i = 0; i < runs; ++i)
    script += "EXECUTE door_days('" + today + "');\nEXECUTE newest_rows('" + today + "', " +
              std::to_string(kNewestRows) + ");\nEXECUTE unacknowledged_high('" + today + "', " +
              std::to_string(kHighAlerts) + ", '');\n";
  const std::vector<double> each = psql_timings(site("user=office1"), "office1-pw", script);
  std::vector<double> runs_ms;
  for (std::size_t i = 0; i + 2 < each.size(); i += 3)
    runs_ms.push_back(each[i] + each[i + 1] + each[i + 2]);
  return runs_ms;
}

struct PageTimes {
  std::vector<double> kept_alive;
  std::vector<double> fresh;
  int reconnects = 0;
  std::size_t bytes = 0;
};

PageTimes today_pages(int port, const net::ip::address& local, const std::string& cookie) {
  PageTimes times;
  auto check = [&](const Reply& page) {
    if (page.status != 200)
      throw std::runtime_error("the Today page answered " + std::to_string(page.status));
    times.bytes = page.body.size();
  };
  std::optional<BlockingClient> kept;
  for (int i = 0; i < kPageRequests; ++i) {
    const auto start = Clock::now();
    // The view ends a connection after its 100th request: a browser connects again.
    if (!kept || !kept->open()) {
      times.reconnects += kept.has_value();
      kept.emplace(port, local);
    }
    check(kept->request(http::verb::get, "/", cookie));
    times.kept_alive.push_back(ms_since(start));
  }
  for (int i = 0; i < kPageRequests; ++i) {
    const auto start = Clock::now();
    check(BlockingClient(port, local).request(http::verb::get, "/", cookie));
    times.fresh.push_back(ms_since(start));
  }
  return times;
}

// One page's times over a kept connection; its size in bytes.
constexpr int kLayoutPageRequests = 50;
std::pair<std::vector<double>, std::size_t> page_times(int port, const net::ip::address& local,
                                                       const std::string& cookie,
                                                       const std::string& target) {
  std::vector<double> ms;
  std::size_t bytes = 0;
  std::optional<BlockingClient> kept;
  for (int i = 0; i < kLayoutPageRequests; ++i) {
    const auto start = Clock::now();
    if (!kept || !kept->open()) kept.emplace(port, local);
    const Reply page = kept->request(http::verb::get, target, cookie);
    if (page.status != 200)
      throw std::runtime_error(target + " answered " + std::to_string(page.status));
    bytes = page.body.size();
    ms.push_back(ms_since(start));
  }
  return {ms, bytes};
}

// Signed-in sessions for `streams` streams, the sessions spread over the reader roles.
std::vector<std::string> sessions_for(int streams, int first_session, int port,
                                      const net::ip::address& local) {
  std::vector<std::string> cookies;
  for (int s = first_session;
       s < first_session + (streams + kStreamsPerSession - 1) / kStreamsPerSession; ++s) {
    cookies.push_back(sign_in(port, local, reader_role(s), reader_role(s) + "-pw"));
    if (cookies.back().empty()) throw std::runtime_error("cannot sign in as " + reader_role(s));
  }
  return cookies;
}

template <typename Done>
bool wait_until(Done done, std::chrono::seconds bound) {
  const auto until = Clock::now() + bound;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The view's resident memory (MB) and threads.
struct ViewFigures {
  double rss_mb;
  long threads;
};

ViewFigures figures_of(pid_t view) {
  return {static_cast<double>(process_status(view, "VmRSS:")) / 1024,
          process_status(view, "Threads:")};
}

// kInserts HIGH readings of door, half a second apart, named prefix0 …; when each committed.
std::vector<Clock::time_point> insert_high(PgConnection& door, long first_rowid,
                                           const std::string& prefix) {
  std::vector<Clock::time_point> committed(kInserts);
  for (int k = 0; k < kInserts; ++k) {
    // Each its own temperature: two in one second are still two readings.
    char temp[16];
    std::snprintf(temp, sizeof temp, "%.1f°C", 38.0 + k * 0.1);
    door.execute(
        ("INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "
         "\"time\", \"date\") VALUES (" +
         std::to_string(first_rowid + k) + ", 'GUEST', '" + prefix + std::to_string(k) +
         "', 'CONTACT', '" + temp + "', 'HIGH', '" + time_text(std::time(nullptr)) + "', '" +
         today_text() + "')")
            .c_str());
    committed[k] = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return committed;
}

// From each commit to each reader's sight of it; readers read after their threads ended.
struct Latencies {
  std::vector<double> ms;
  int missed = 0;
};

Latencies latencies(const std::vector<std::shared_ptr<StreamReader>>& readers,
                    const std::vector<Clock::time_point>& committed) {
  Latencies found;
  for (const auto& reader : readers)
    for (int k = 0; k < kInserts; ++k) {
      if (reader->seen()[k] == Clock::time_point{}) {
        ++found.missed;
        continue;
      }
      found.ms.push_back(
          std::chrono::duration<double, std::milli>(reader->seen()[k] - committed[k]).count());
    }
  return found;
}

void print_percentiles(const char* what, const std::vector<double>& ms) {
  std::printf("%-52s %9.2f ms %9.2f ms\n", what, percentile(ms, 0.5), percentile(ms, 0.95));
}

// The search mode: a site filled with people's names, step 7's indexes made on it afterwards
// as an upgrade makes them; the search and a month's downloads.
int search_main(int doors, long records, const std::string& site_sql, const std::string& exporter) {
  PgConnection admin(site("user=" + env("PGUSER") + " password=" + env("PGPASSWORD")));
  admin.run(
      "DROP INDEX site_records_employee_id_trgm, site_records_name_trgm, site_records_contact_trgm; "
      "DELETE FROM site_schema WHERE version = 7");
  fill(doors, records, kNamedIdentity);
  const auto upgrade_start = Clock::now();
  if (std::system(("psql -X -q -v ON_ERROR_STOP=1 -d site -f " + site_sql).c_str()) != 0)
    throw std::runtime_error("the upgrade failed");
  const double upgrade_s = ms_since(upgrade_start) / 1000;
  admin.execute("ANALYZE site_records");
  const std::string words = admin
                                .query(
                                    "SELECT split_part(name, ' ', 2) FROM site_records "
                                    "WHERE employee_id = 'E012345' LIMIT 1")
                                .text(0, 0);
  const std::string folder =
      std::filesystem::temp_directory_path() / ("site-view-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const int port = 20000 + getpid() % 20000;
  const pid_t view = start_view(port, folder);
  const auto local = net::ip::make_address("127.0.0.1");
  struct Stop {
    pid_t view;
    std::string folder;
    ~Stop() {
      kill(view, SIGTERM);
      waitpid(view, nullptr, 0);
      std::filesystem::remove_all(folder);
    }
  } stop{view, folder};
  wait_for_view(port, local);
  const std::string cookie = sign_in(port, local, "office1", "office1-pw");
  if (cookie.empty()) throw std::runtime_error("cannot sign in");
  const SearchFigures search =
      search_figures(port, local, cookie, site("user=office1"), "office1-pw", words, kPageRequests);
  // The month before today, whole days.
  std::vector<std::string> days;
  for (int d = 30; d >= 1; --d) days.push_back(record_date_days_ago(d));
  const long month_rows =
      std::stol(admin
                    .query(("SELECT count(*) FROM site_records WHERE \"date\" = ANY('{" +
                            [&] {
                              std::string a;
                              for (auto& d : days) a += (a.empty() ? "" : ",") + d;
                              return a;
                            }() +
                            "}')")
                               .c_str())
                    .text(0, 0));
  const std::string range =
      "/range-download?from=" + picked_date_of(days.front()) + "&to=" + picked_date_of(days.back());
  const double idle_mb = process_status(view, "VmRSS:") / 1024.0;
  const DownloadFigures xlsx = download_figures(view, port, cookie, range + "&format=xlsx");
  const DownloadFigures csv = download_figures(view, port, cookie, range + "&format=csv");
  const DownloadFigures exported =
      export_figures(exporter, site("user=office1"), "office1-pw", days);

  std::printf("\nstep 7 of the site's SQL (the search's trigram indexes) on %ld records: %.1f s\n",
              records, upgrade_s);
  std::printf("\n%-52s %12s %12s\n", "", "p50", "p95");
  print_percentiles(("search \"" + words + "\" over a year, the view").c_str(), search.view_ms);
  print_percentiles("the same statement, psql \\timing", search.psql_ms);
  std::printf("(%zu hits on the first page, %d requests each)\n\n", search.hits, kPageRequests);
  std::printf("a month of %d doors, %ld rows (%s to %s); the view idle %.1f MB:\n", doors,
              month_rows, days.front().c_str(), days.back().c_str(), idle_mb);
  std::printf("  XLSX from the view:            %6.1f s, view at most %6.1f MB, %zu bytes\n",
              xlsx.seconds, xlsx.peak_mb, xlsx.bytes);
  std::printf("  CSV from the view:             %6.1f s, view at most %6.1f MB, %zu bytes\n",
              csv.seconds, csv.peak_mb, csv.bytes);
  std::printf(
      "  meridal-export --site, 30 days: %6.1f s, at most %6.1f MB a run, %zu bytes in 30 files\n",
      exported.seconds, exported.peak_mb, exported.bytes);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc == 6 && std::string(argv[1]) == "search" && !env("PGHOST").empty()) {
    try {
      return search_main(std::atoi(argv[2]), std::atol(argv[3]), argv[4], argv[5]);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "site_view_bench: %s\n", error.what());
      return 1;
    }
  }
  if (argc != 5 || env("PGHOST").empty()) {
    std::fprintf(stderr,
                 "usage: site_view_bench DOORS RECORDS STREAMS SLOW\n"
                 "       site_view_bench search DOORS RECORDS SITE_SQL MERIDAL_EXPORT\n"
                 "(run by scripts/site_view_bench.sh)\n");
    return 2;
  }
  const int doors = std::atoi(argv[1]);
  const long records = std::atol(argv[2]);
  const int streams = std::atoi(argv[3]);
  const int slow = std::atoi(argv[4]);
  const int attack_streams = streams / 2;
  raise_open_files_limit();
  fill(doors, records);

  const std::string folder =
      std::filesystem::temp_directory_path() / ("site-view-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const int port = 20000 + getpid() % 20000;
  const pid_t view = start_view(port, folder);
  const auto local = net::ip::make_address("127.0.0.1");
  net::io_context io;
  auto work = net::make_work_guard(io);
  std::vector<std::thread> client_threads;
  std::vector<std::shared_ptr<StreamReader>> readers;
  std::vector<std::shared_ptr<SlowClient>> slow_clients;
  auto end = [&](bool failed) {
    kill(view, SIGTERM);
    for (auto& reader : readers) reader->stop();
    for (auto& client : slow_clients) client->stop();
    work.reset();
    for (auto& thread : client_threads) thread.join();
    waitpid(view, nullptr, 0);
    if (failed)
      std::fprintf(
          stderr, "the view's log:\n%s",
          std::string(std::istreambuf_iterator<char>(std::ifstream(folder + "/view.log").rdbuf()),
                      {})
              .c_str());
    std::filesystem::remove_all(folder);
  };
  try {
    wait_for_view(port, local);
    const long view_files = open_files_limit(view);
    if (view_files < slow + streams + 256)
      std::fprintf(stderr,
                   "site_view_bench: the view may open %ld files, too few for %d clients: "
                   "raise ulimit -n\n",
                   view_files, slow + streams);
    const std::string cookie = sign_in(port, local, "office1", "office1-pw");
    if (cookie.empty()) throw std::runtime_error("cannot sign in");
    const ViewFigures idle = figures_of(view);

    const PageTimes pages = today_pages(port, local, cookie);
    const std::vector<double> psql_ms = psql_times(kPageRequests);
    // Today's chart draws every reading up to 5,760 and each minute's extremes above.
    const long today_records = records / 365;
    const auto day_page = page_times(port, local, cookie, "/day");
    const auto door_day = page_times(port, local, cookie, "/door?station=door001");

    for (int t = 0; t < kClientThreads; ++t) client_threads.emplace_back([&io] { io.run(); });
    LoopbackAddresses addresses(kClientsPerAddress);
    std::atomic<int> open{0};
    std::atomic<int> refused{0};
    std::vector<std::string> cookies;
    auto open_streams = [&](int count) {
      const std::vector<std::string> more =
          sessions_for(count, static_cast<int>(cookies.size()), port, local);
      cookies.insert(cookies.end(), more.begin(), more.end());
      const int first = static_cast<int>(readers.size());
      for (int s = first; s < first + count; ++s) {
        readers.push_back(std::make_shared<StreamReader>(
            io, port, addresses.next(), cookies[s / kStreamsPerSession], open, refused));
        readers.back()->start();
      }
      if (!wait_until([&] { return open + refused >= first + count; }, std::chrono::seconds(120)))
        std::fprintf(stderr, "site_view_bench: only %d of %d streams opened\n", open.load(),
                     first + count);
    };

    // The attack: slow clients and open streams, then sign-ins beside them.
    open_streams(attack_streams);
    std::atomic<int> slow_connected{0};
    std::atomic<int> slow_closed{0};
    for (int c = 0; c < slow; ++c) {
      slow_clients.push_back(
          std::make_shared<SlowClient>(io, port, addresses.next(), slow_connected, slow_closed));
      slow_clients.back()->start();
    }
    if (!wait_until([&] { return slow_connected >= slow; }, std::chrono::seconds(60)))
      std::fprintf(stderr, "site_view_bench: only %d of %d slow clients connected\n",
                   slow_connected.load(), slow);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::vector<double> sign_in_ms;
    ViewFigures attacked{0, 0};
    int sign_in_failed = 0;
    for (int i = 0; i < kSignIns; ++i) {
      const auto start = Clock::now();
      sign_in_failed += sign_in(port, local, "office1", "office1-pw").empty();
      sign_in_ms.push_back(ms_since(start));
      const ViewFigures now = figures_of(view);
      attacked = {std::max(attacked.rss_mb, now.rss_mb), std::max(attacked.threads, now.threads)};
      // Spread over more than the view's request deadline, so slow clients are closed and come
      // again.
      std::this_thread::sleep_until(start + kSignInEvery);
    }
    const int attack_open = open;
    const int attack_slow = slow_connected;
    const int attack_slow_closed = slow_closed;
    for (auto& client : slow_clients) client->stop();

    // The inserts, seen on every stream.
    open_streams(streams - attack_streams);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const ViewFigures streaming = figures_of(view);
    const int streams_open = open;
    PgConnection door(site("user=door001 password=door001-pw"));
    const std::vector<Clock::time_point> committed = insert_high(door, records + 1, "bench-");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const ViewFigures after = figures_of(view);

    // HIGH readings, each seen in the alert at the top of kAlertPages fresh Today pages.
    for (auto& reader : readers) reader->stop();
    std::atomic<int> alert_open{0};
    std::atomic<int> alert_refused{0};
    const std::vector<std::string> alert_cookies =
        sessions_for(kAlertPages, static_cast<int>(cookies.size()), port, local);
    std::vector<std::shared_ptr<StreamReader>> alert_readers;
    for (int s = 0; s < kAlertPages; ++s) {
      alert_readers.push_back(std::make_shared<StreamReader>(
          io, port, addresses.next(), alert_cookies[s / kStreamsPerSession], alert_open,
          alert_refused, "\"alert-", "\"alerts\":"));
      alert_readers.back()->start();
    }
    readers.insert(readers.end(), alert_readers.begin(), alert_readers.end());
    if (!wait_until([&] { return alert_open + alert_refused >= kAlertPages; },
                    std::chrono::seconds(60)))
      std::fprintf(stderr, "site_view_bench: only %d of %d Today pages opened\n", alert_open.load(),
                   kAlertPages);
    const int alert_pages_open = alert_open;
    const std::vector<Clock::time_point> alerted =
        insert_high(door, records + 1 + kInserts, "alert-");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    end(false);
    const Latencies alerts = latencies(alert_readers, alerted);

    const std::vector<std::shared_ptr<StreamReader>> row_readers(readers.begin(),
                                                                 readers.end() - kAlertPages);
    const Latencies rows = latencies(row_readers, committed);

    std::printf("\n%-52s %12s %12s\n", "", "p50", "p95");
    print_percentiles("Today page, one keep-alive connection", pages.kept_alive);
    print_percentiles("Today page, a new connection each", pages.fresh);
    print_percentiles("Today's three queries, psql \\timing", psql_ms);
    std::printf("(page %zu bytes, %d requests each; the kept connection was made again %d times)\n",
                pages.bytes, kPageRequests, pages.reconnects);
    std::printf("view idle after one sign-in: %.1f MB, %ld threads\n", idle.rss_mb, idle.threads);
    std::printf("%-52s %12s %12s\n", "", "p50", "p95");
    print_percentiles(today_records > static_cast<long>(kEveryReadingAtMost)
                          ? "A day's page, each minute's extremes charted"
                          : "A day's page, every reading charted",
                      day_page.first);
    print_percentiles("A door's day, its first page", door_day.first);
    std::printf("(today about %ld readings, the day's page %zu bytes; %d requests each)\n\n",
                today_records, day_page.second, kLayoutPageRequests);

    std::printf(
        "under attack: %d of %d slow clients connected (the view had closed %d, they came again), "
        "%d of %d streams open\n",
        attack_slow, slow, attack_slow_closed, attack_open, attack_streams);
    std::printf(
        "  sign-in (a new connection, form then post), %d: p50 %.1f ms, p95 %.1f ms, max %.1f ms, "
        "%d failed\n",
        kSignIns, percentile(sign_in_ms, 0.5), percentile(sign_in_ms, 0.95),
        percentile(sign_in_ms, 1.0), sign_in_failed);
    std::printf("  view at most %.1f MB, %ld threads\n\n", attacked.rss_mb, attacked.threads);

    std::printf(
        "insert to row in stream, %d of %d streams open (%d refused) x %d inserts: p50 %.0f ms, "
        "p99 %.0f ms, max %.0f ms, missed %d\n",
        streams_open, streams, refused.load(), kInserts, percentile(rows.ms, 0.5),
        percentile(rows.ms, 0.99), percentile(rows.ms, 1.0), rows.missed);
    std::printf(
        "  view: %.1f MB, %ld threads with the streams open; %.1f MB, %ld threads after the inserts\n",
        streaming.rss_mb, streaming.threads, after.rss_mb, after.threads);
    std::printf(
        "HIGH reading inserted to the alert at the top of the Today page, %d of %d pages open "
        "(%d refused) x %d inserts: p50 %.0f ms, p99 %.0f ms, max %.0f ms, missed %d\n",
        alert_pages_open, kAlertPages, alert_refused.load(), kInserts, percentile(alerts.ms, 0.5),
        percentile(alerts.ms, 0.99), percentile(alerts.ms, 1.0), alerts.missed);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "site_view_bench: %s\n", error.what());
    end(true);
    return 1;
  }
}
