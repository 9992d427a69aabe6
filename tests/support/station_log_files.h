#pragma once
// Reading back the station log: every file of it, oldest first, and its lines.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "common/diagnostics.h"

namespace station_log_files {

// logs/station.N.log down to logs/station.log, as they exist.
inline std::vector<std::filesystem::path> files() {
  std::vector<std::filesystem::path> found;
  for (std::size_t n = kStationLogFiles + 2; n > 0; --n) {
    const std::string name = n == 1 ? "station.log" : "station." + std::to_string(n - 1) + ".log";
    if (std::filesystem::exists(std::filesystem::path("logs") / name))
      found.push_back(std::filesystem::path("logs") / name);
  }
  return found;
}

inline std::uintmax_t total_bytes() {
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator("logs")) bytes += entry.file_size();
  return bytes;
}

inline std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> all_lines() {
  std::vector<std::string> lines;
  for (const auto& file : files())
    for (std::string& line : lines_of(file)) lines.push_back(std::move(line));
  return lines;
}

// Local date and time with milliseconds, level, subsystem, text.
inline const std::regex kLineShape(
    R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (info|warning|error) \[(start-up|link|store|export)\] (.+)$)");

// How many events the lines about `what` count: 1 for its own line, N for a summary.
inline std::uint64_t counted(const std::vector<std::string>& lines, const std::string& what) {
  std::uint64_t total = 0;
  const std::regex summary(": (\\d+) times since the last report$");
  for (const std::string& line : lines) {
    const std::size_t at = line.find("] " + what);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + 2 + what.size());
    std::smatch match;
    total += std::regex_search(rest, match, summary) ? std::stoull(match[1]) : 1;
  }
  return total;
}

inline std::size_t lines_about(const std::vector<std::string>& lines, const std::string& what) {
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
    return l.find("] " + what) != std::string::npos;
  }));
}

}  // namespace station_log_files
