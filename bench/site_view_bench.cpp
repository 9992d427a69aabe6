// The site view under a year of a busy site: the Today page's time, the time from an insert
// at the site to the row in open event streams, and the view's memory with those streams
// open; with psql running the Today page's queries beside it. Run by scripts/site_view_bench.sh
// inside pg_virtualenv (the database "site", its SQL and door001… made).
//
//   site_view_bench DOORS RECORDS STREAMS
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/date_time_text.h"
#include "site/pg_connection.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPageRequests = 200;
constexpr int kInserts = 20;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string site(const std::string& extra = "") {
  return "host=" + env("PGHOST") + " port=" + env("PGPORT") + " dbname=site " + extra;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5))];
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void fill(int doors, long records) {
  PgConnection admin(site("user=" + env("PGUSER") + " password=" + env("PGPASSWORD")));
  admin.execute("CREATE ROLE office LOGIN PASSWORD 'office-pw' IN ROLE meridal_reader");
  // A year of days, today the last; each record of a door on its own rowid.
  const std::string sql =
      "INSERT INTO site_records (station, local_rowid, employee_id, name, contact, temp, status, "
      "\"time\", \"date\", received_at) SELECT format('door%s', lpad((1 + i % " +
      std::to_string(doors) + ")::text, 3, '0')), i, 'GUEST', 'NAME', 'CONTACT', "
      "to_char(35.5 + (i % 31) * 0.1, 'FM90.0') || '°C', "
      "CASE WHEN i % 31 < 5 THEN 'LOW' WHEN i % 31 < 18 THEN 'NORMAL' WHEN i % 31 < 25 "
      "THEN 'SLIGHT' ELSE 'HIGH' END, to_char(time '06:00' + (i % 43200) * interval '1 second', "
      "'HH24:MI:SS'), to_char(current_date - (i % 365), 'DD-MM-YYYY'), "
      "now() - (i % 365) * interval '1 day' FROM generate_series(1, " + std::to_string(records) + ") i";
  const auto start = Clock::now();
  admin.execute(sql.c_str());
  admin.execute("ANALYZE site_records");
  std::printf("filled %ld records of %d doors in %.1f s\n", records, doors,
              std::chrono::duration<double>(Clock::now() - start).count());
}

pid_t start_view(int port, const std::string& folder) {
  const std::string conf = folder + "/view.conf";
  std::ofstream(conf) << "listen = 127.0.0.1:" << port << "\nconninfo = " << site() << "\n";
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("PGPASSWORD");
    execl(SITE_VIEW_PATH, SITE_VIEW_PATH, "--config", conf.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// psql's own \timing of the Today page's two queries, per run of both.
std::vector<double> psql_times(int runs) {
  const std::string today = today_text();
  std::string script = "\\timing on\n";
  for (int i = 0; i < runs; ++i)
    script += "SELECT station, status, count(*), max(\"time\"), floor(extract(epoch FROM now() - "
              "max(received_at)))::bigint FROM site_records WHERE \"date\" = '" + today +
              "' GROUP BY station, status ORDER BY station;\nSELECT station, employee_id, name, "
              "contact, temp, status, \"time\", \"date\" FROM site_records WHERE \"date\" = '" +
              today + "' ORDER BY received_at DESC, \"time\" DESC, local_rowid DESC LIMIT 50;\n";
  const std::string path = std::filesystem::temp_directory_path() / "site_view_bench.sql";
  std::ofstream(path) << script;
  const std::string command = "PGPASSWORD=office-pw psql -X -q -o /dev/null -d '" +
                              site("user=office") + "' -f " + path;
  FILE* out = popen(command.c_str(), "r");
  std::vector<double> each;
  char line[512];
  static const std::regex timing(R"(Time: ([0-9.]+) ms)");
  while (std::fgets(line, sizeof line, out)) {
    std::cmatch match;
    if (std::regex_search(line, match, timing)) each.push_back(std::stod(match[1].str()));
  }
  pclose(out);
  std::vector<double> runs_ms;
  for (std::size_t i = 0; i + 1 < each.size(); i += 2) runs_ms.push_back(each[i] + each[i + 1]);
  return runs_ms;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4 || env("PGHOST").empty()) {
    std::fprintf(stderr, "usage: site_view_bench DOORS RECORDS STREAMS (run by scripts/site_view_bench.sh)\n");
    return 2;
  }
  const int doors = std::atoi(argv[1]);
  const long records = std::atol(argv[2]);
  const int streams = std::atoi(argv[3]);
  fill(doors, records);

  const std::string folder = std::filesystem::temp_directory_path() / ("site-view-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const int port = 20000 + getpid() % 20000;
  const pid_t view = start_view(port, folder);
  httplib::Client client("127.0.0.1", port);
  httplib::Result form = client.Get("/sign-in");
  for (int i = 0; i < 200 && !form; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    form = client.Get("/sign-in");
  }
  // As a browser signs in: the page's form cookie and token, and the view's own Origin.
  std::smatch token;
  const std::string page = form ? form->body : "";
  std::regex_search(page, token, std::regex(R"re(name="form_token" value="([0-9a-f]+)")re"));
  const std::string form_cookie = form ? form->get_header_value("Set-Cookie") : "";
  const httplib::Headers form_headers = {
      {"Cookie", form_cookie.substr(0, form_cookie.find(';'))},
      {"Origin", "http://127.0.0.1:" + std::to_string(port)}};
  const auto signed_in = client.Post("/sign-in", form_headers,
                                     "role=office&password=office-pw&form_token=" + token.str(1),
                                     "application/x-www-form-urlencoded");
  if (!signed_in || signed_in->status != 303) {
    std::fprintf(stderr, "site_view_bench: cannot sign in\n");
    kill(view, SIGTERM);
    return 1;
  }
  std::string cookie;
  for (std::size_t i = 0; i < signed_in->get_header_value_count("Set-Cookie"); ++i) {
    const std::string set = signed_in->get_header_value("Set-Cookie", i);
    if (set.rfind("meridal_session=", 0) == 0) cookie = set.substr(0, set.find(';'));
  }
  const httplib::Headers headers = {{"Cookie", cookie}};
  std::printf("view's memory after sign-in: %.1f MB\n", rss_kib(view) / 1024.0);

  std::vector<double> page_ms;
  std::size_t page_bytes = 0;
  for (int i = 0; i < kPageRequests; ++i) {
    const auto start = Clock::now();
    const auto page = client.Get("/", headers);
    page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!page || page->status != 200) return 1;
    page_bytes = page->body.size();
  }
  const std::vector<double> psql_ms = psql_times(kPageRequests);

  // The streams: each notes when it first sees each marker.
  std::vector<std::vector<Clock::time_point>> seen(streams, std::vector<Clock::time_point>(kInserts));
  std::atomic<bool> stop{false};
  std::atomic<int> open{0};
  std::vector<std::thread> readers;
  std::vector<std::unique_ptr<httplib::Client>> stream_clients;
  for (int s = 0; s < streams; ++s) {
    stream_clients.push_back(std::make_unique<httplib::Client>("127.0.0.1", port));
    stream_clients.back()->set_read_timeout(120);
    readers.emplace_back([&, s] {
      std::string buffer;
      bool counted = false;
      stream_clients[s]->Get("/events", headers, [&](const char* data, std::size_t length) {
        if (!counted) {
          ++open;
          counted = true;
        }
        buffer.append(data, length);
        for (int k = 0; k < kInserts; ++k)
          if (seen[s][k] == Clock::time_point{} &&
              buffer.find("\"bench-" + std::to_string(k) + "\"") != std::string::npos)
            seen[s][k] = Clock::now();
        if (buffer.size() > 65536) buffer.erase(0, buffer.size() - 16384);
        return !stop;
      });
    });
  }
  while (open < streams) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long streams_kib = rss_kib(view);

  PgConnection door(site("user=door001 password=door001-pw"));
  std::vector<Clock::time_point> committed(kInserts);
  for (int k = 0; k < kInserts; ++k) {
    door.execute(("INSERT INTO site_records (local_rowid, employee_id, name, contact, temp, status, "
                  "\"time\", \"date\") VALUES (" + std::to_string(records + 1 + k) +
                  ", 'GUEST', 'bench-" + std::to_string(k) + "', 'CONTACT', '38.5°C', 'HIGH', '" +
                  time_text(std::time(nullptr)) + "', '" + today_text() + "')").c_str());
    committed[k] = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long peak_kib = rss_kib(view);
  std::vector<double> latency_ms;
  int missed = 0;
  for (int s = 0; s < streams; ++s)
    for (int k = 0; k < kInserts; ++k) {
      if (seen[s][k] == Clock::time_point{}) {
        ++missed;
        continue;
      }
      latency_ms.push_back(std::chrono::duration<double, std::milli>(seen[s][k] - committed[k]).count());
    }
  stop = true;
  kill(view, SIGTERM);
  for (auto& c : stream_clients) c->stop();
  for (auto& t : readers) t.join();
  waitpid(view, nullptr, 0);
  std::filesystem::remove_all(folder);

  std::printf("\n%-44s %12s %12s\n", "", "p50", "p95");
  std::printf("%-44s %9.2f ms %9.2f ms\n", "Today page, meridal-site-view (HTTP, whole)",
              percentile(page_ms, 0.5), percentile(page_ms, 0.95));
  std::printf("%-44s %9.2f ms %9.2f ms\n", "Today's two queries, psql \\timing",
              percentile(psql_ms, 0.5), percentile(psql_ms, 0.95));
  std::printf("(page %zu bytes, %d requests each)\n\n", page_bytes, kPageRequests);
  std::printf("insert to row in stream, %d streams x %d inserts: p50 %.0f ms, p99 %.0f ms, max %.0f ms, missed %d\n",
              streams, kInserts, percentile(latency_ms, 0.5), percentile(latency_ms, 0.99),
              percentile(latency_ms, 1.0), missed);
  std::printf("view's memory: %.1f MB with %d streams open, %.1f MB after the inserts\n",
              streams_kib / 1024.0, streams, peak_kib / 1024.0);
  return 0;
}
