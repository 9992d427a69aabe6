#pragma once
// The site view's search and range downloads at a big site, for site_view_bench's search
// mode: the search for a name over a year beside psql running the same statement; a month's
// download of every door as XLSX and as CSV, its time and the view's peak memory, beside
// meridal-export --site run for each of the same days.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "percentile.h"
#include "site/pg_connection.h"
#include "site_view/date_range.h"
#include "site_view/pages.h"
#include "site_view/site_search.h"
#include "site_view/web_text.h"
#include "view_clients.h"

namespace view_bench {

// A person's identity for row i of the fill: 20,000 people, each on about one row in 500;
// three rows in five are guests (placeholders).
inline const char* kNamedIdentity =
    "CASE WHEN i % 5 < 2 THEN 'E' || lpad((i % 50000)::text, 6, '0') ELSE 'GUEST' END, "
    "CASE WHEN i % 5 < 2 THEN initcap(substr(md5((i % 50000)::text), 1, 8)) || ' ' || "
    "initcap(substr(md5((i % 50000)::text || 'x'), 1, 10)) ELSE 'NAME' END, "
    "CASE WHEN i % 5 < 2 THEN '+49 30 ' || ((i % 50000) * 7919 % 10000000) ELSE 'CONTACT' END";

inline std::string record_date_days_ago(int days) {
  const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
  char text[16];
  std::strftime(text, sizeof text, "%d-%m-%Y", std::localtime(&when));
  return text;
}

inline double ms_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// A line of the view's /proc status in KiB, such as "VmHWM:".
inline long status_kib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return 0;
}

// Starts the view's peak memory (VmHWM) afresh from what it holds now.
inline void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

struct SearchFigures {
  std::vector<double> view_ms;
  std::vector<double> psql_ms;
  std::size_t hits = 0;
};

// psql's own \timing of each statement of script that it times, in order.
inline std::vector<double> psql_timings(const std::string& conninfo, const std::string& password,
                                        const std::string& script) {
  const std::string path = std::filesystem::temp_directory_path() / "site_view_bench_psql.sql";
  std::ofstream(path) << script;
  FILE* out =
      popen(("PGPASSWORD=" + password + " psql -X -q -o /dev/null -d '" + conninfo + "' -f " + path)
                .c_str(),
            "r");
  std::vector<double> each;
  char line[512];
  static const std::regex timing(R"(Time: ([0-9.]+) ms)");
  while (std::fgets(line, sizeof line, out)) {
    std::cmatch match;
    if (std::regex_search(line, match, timing)) each.push_back(std::stod(match[1].str()));
  }
  pclose(out);
  return each;
}

// The search for words over the year up to today, by the view (a kept connection) and psql.
inline SearchFigures search_figures(int port, const net::ip::address& local,
                                    const std::string& cookie, const std::string& reader_conninfo,
                                    const std::string& password, const std::string& words,
                                    int runs) {
  const std::string first = record_date_days_ago(364), last = record_date_days_ago(0);
  SearchFigures figures;
  std::optional<BlockingClient> kept;
  const std::string target = "/search?q=" + url_encoded(words) + "&from=" + picked_date_of(first) +
                             "&to=" + picked_date_of(last);
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    if (!kept || !kept->open()) kept.emplace(port, local);
    const Reply page = kept->request(http::verb::get, target, cookie);
    figures.view_ms.push_back(ms_between(start, Clock::now()));
    if (page.status != 200)
      throw std::runtime_error("the search answered " + std::to_string(page.status));
    std::size_t hits = 0;
    for (std::size_t at = 0; (at = page.body.find("<tr class=", at)) != std::string::npos; ++at)
      ++hits;
    figures.hits = hits;
  }
  const auto range =
      std::get<DateRange>(date_range_of(picked_date_of(first), picked_date_of(last)));
  // Planned for its values at each run, as the view's statement is (libpq's unnamed one).
  std::string script =
      std::string(
          "SET plan_cache_mode = force_custom_plan;\nPREPARE search(text[], text, int, int) AS ") +
      kSearchSql + ";\n\\timing on\n";
  for (int i = 0; i < runs; ++i)
    script += "EXECUTE search('" + days_array(range) + "', '" + contains_pattern(words) + "', " +
              std::to_string(kSearchPageHits + 1) + ", 0);\n";
  figures.psql_ms = psql_timings(reader_conninfo, password, script);
  return figures;
}

struct DownloadFigures {
  double seconds = 0;
  double peak_mb = 0;
  std::size_t bytes = 0;
};

// A download by curl, the view's peak memory meanwhile.
inline DownloadFigures download_figures(pid_t view, int port, const std::string& cookie,
                                        const std::string& target) {
  reset_peak(view);
  const std::string out = std::filesystem::temp_directory_path() / "site_view_bench_download";
  const auto start = Clock::now();
  const std::string command = "curl -s -f -o " + out + " -b '" + cookie +
                              "' 'http://127.0.0.1:" + std::to_string(port) + target + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("the download failed: " + target);
  DownloadFigures figures{ms_between(start, Clock::now()) / 1000,
                          status_kib(view, "VmHWM:") / 1024.0,
                          static_cast<std::size_t>(std::filesystem::file_size(out))};
  std::filesystem::remove(out);
  return figures;
}

// meridal-export --site for each day, one after another: the whole time and the largest
// peak memory of one run.
inline DownloadFigures export_figures(const std::string& exporter, const std::string& conninfo,
                                      const std::string& password,
                                      const std::vector<std::string>& days) {
  const std::string folder = std::filesystem::temp_directory_path() / "site_view_bench_export";
  DownloadFigures figures;
  const auto start = Clock::now();
  for (const std::string& day : days) {
    const pid_t child = fork();
    if (child == 0) {
      setenv("PGPASSWORD", password.c_str(), 1);
      execl(exporter.c_str(), exporter.c_str(), "--site", "--conninfo", conninfo.c_str(), "--date",
            day.c_str(), "--out", folder.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("meridal-export failed for " + day);
    figures.peak_mb = std::max(figures.peak_mb, usage.ru_maxrss / 1024.0);
  }
  figures.seconds = ms_between(start, Clock::now()) / 1000;
  for (const auto& file : std::filesystem::directory_iterator(folder))
    figures.bytes += std::filesystem::file_size(file);
  std::filesystem::remove_all(folder);
  return figures;
}

}  // namespace view_bench
