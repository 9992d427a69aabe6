// The station log as a library: its line shape, its bounds on disk, what it does with a burst,
// and a program that never opens it.
#include "common/diagnostics.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/station_log_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace station_log_files;

// Today's date in the form that begins a log line.
std::string local_date() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", std::localtime(&now));
  return text;
}

// The sequence number a burst line carries.
long number_of(const std::string& line) {
  // The marker is 11 characters long, and stol reads the digits after it up to the next space.
  // Lines without the marker, such as the summary of dropped lines, give -1.
  const std::size_t at = line.find("burst line ");
  return at == std::string::npos ? -1 : std::stol(line.substr(at + 11));
}

TEST(StationLog, EachLineCarriesLocalTimeWithMillisecondsLevelAndSubsystem) {
  TempWorkDir dir;
  // The date is taken before and after the lines are written, so a run that crosses midnight still
  // passes.
  const std::string date_before = local_date();
  ASSERT_TRUE(open_station_log());
  struct Case {
    Level level;
    Subsystem subsystem;
    const char* level_text;
    const char* subsystem_text;
  };
  const std::vector<Case> cases = {
      {Level::Info, Subsystem::StartUp, "info", "start-up"},
      {Level::Warning, Subsystem::Link, "warning", "link"},
      {Level::Error, Subsystem::Store, "error", "store"},
      {Level::Info, Subsystem::Export, "info", "export"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    diagnostic(cases[i].level, cases[i].subsystem, "case " + std::to_string(i));
  // The file is read only after closing, by which time every line must have reached it.
  close_station_log();
  const std::string date_after = local_date();

  const std::vector<std::string> lines = lines_of("logs/station.log");
  ASSERT_EQ(lines.size(), cases.size());
  std::string previous_time;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(lines[i], parts, kLineShape));
    const std::string time = parts[1];
    EXPECT_TRUE(time.starts_with(date_before) || time.starts_with(date_after));
    // Year-first text of fixed width compares in time order. Equal times are allowed, as several
    // lines can fall in one millisecond.
    EXPECT_GE(time, previous_time);
    previous_time = time;
    EXPECT_EQ(parts[2], cases[i].level_text);
    EXPECT_EQ(parts[3], cases[i].subsystem_text);
    EXPECT_EQ(parts[4], "case " + std::to_string(i));
  }
}

TEST(StationLog, AProgramThatNeverOpensItWritesNoFile) {
  TempWorkDir dir;
  // With no open before them, neither the two log calls nor the close may create even the
  // directory.
  log_error(Subsystem::Store, "a line for the terminal only");
  log_counted(Level::Warning, Subsystem::Link, "unopened noise");
  close_station_log();
  EXPECT_FALSE(fs::exists("logs"));
}

TEST(StationLog, ReopenedItAppendsToTheSameFile) {
  TempWorkDir dir;
  ASSERT_TRUE(open_station_log());
  log_info(Subsystem::StartUp, "first run");
  close_station_log();
  // Logged while the log is closed, so it must be missing from the file: two lines are expected,
  // not three.
  log_info(Subsystem::StartUp, "between runs");
  ASSERT_TRUE(open_station_log());
  EXPECT_TRUE(open_station_log()) << "opening an open log changes nothing";
  log_info(Subsystem::StartUp, "second run");
  close_station_log();
  const std::vector<std::string> lines = lines_of("logs/station.log");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("first run"));
  EXPECT_TRUE(lines[1].ends_with("second run"));
}

TEST(StationLog, NoisyEventsGetTheirFirstLineAndOneSummaryWithTheCount) {
  TempWorkDir dir;
  ASSERT_TRUE(open_station_log());
  // 10,000 events of the first kind, and one of the other kind on every even i, which makes 5,000.
  for (int i = 0; i < 10'000; ++i) {
    log_counted(Level::Warning, Subsystem::Link, "noise of one kind");
    if (i % 2 == 0) log_counted(Level::Warning, Subsystem::Link, "noise of another kind");
  }
  // The same text under another subsystem is a kind of its own. Being its first event, it needs
  // one line only, which carries the count 7.
  log_counted(Level::Warning, Subsystem::Store, "noise of one kind", 7);
  close_station_log();
  const std::vector<std::string> lines = lines_of("logs/station.log");
  // Two lines for each kind under Link, the first event and then the summary, and one line for
  // Store. This relies on the loop ending before a summary falls due.
  ASSERT_EQ(lines.size(), 5u);
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLineShape)) << line;
  EXPECT_EQ(lines_about(lines, "noise of one kind"), 3u) << "told apart by subsystem";
  // 10,000 under Link and 7 under Store.
  EXPECT_EQ(counted(lines, "noise of one kind"), 10'007u);
  EXPECT_EQ(lines_about(lines, "noise of another kind"), 2u);
  EXPECT_EQ(counted(lines, "noise of another kind"), 5'000u);
}

// Lines come far faster than a disk takes them: none is waited for, and every one is either
// in the file or counted as dropped.
TEST(StationLog, ABurstBeyondTheQueueIsDroppedAndCounted) {
  TempWorkDir dir;
  ASSERT_TRUE(open_station_log());
  constexpr long kLines = 30'000;
  for (long i = 0; i < kLines; ++i)
    log_info(Subsystem::Link, "burst line " + std::to_string(i) + " " + std::string(40, '.'));
  close_station_log();
  const std::vector<std::string> lines = all_lines();
  // A set, so that a line written twice cannot make up for one that was lost.
  std::set<long> kept;
  for (const std::string& line : lines)
    if (const long n = number_of(line); n >= 0) kept.insert(n);
  const std::string dropped = "dropped diagnostic lines";
  // Must match exactly: with 12,000 lines kept, the summaries have to account for 18,000.
  EXPECT_EQ(static_cast<std::uint64_t>(kept.size()) + counted(lines, dropped),
            static_cast<std::uint64_t>(kLines))
      << kept.size() << " kept";
  // The first drop may get a line at once, and the rest share one summary.
  EXPECT_LE(lines_about(lines, dropped), 2u);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(*kept.rbegin(), kLines - 1) << "the newest lines are kept";
}

TEST(StationLog, RotatesAtAMebibyteAndKeepsFiveFilesInAll) {
  TempWorkDir dir;
  ASSERT_TRUE(open_station_log());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  long written = 0;
  // Until the oldest file that is kept exists, and as many lines again after it.
  long target = -1;
  while ((target < 0 || written < target) && std::chrono::steady_clock::now() < give_up) {
    log_info(Subsystem::Store,
             "burst line " + std::to_string(written++) + " " + std::string(100, '-'));
    if (written % 1000 == 0) {
      if (target < 0 && fs::exists("logs/station.4.log")) target = 2 * written;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  close_station_log();
  ASSERT_GT(target, 0) << "the log never reached five files";
  ASSERT_GE(written, target);

  const std::vector<fs::path> kept = files();
  ASSERT_EQ(kept.size(), kStationLogFiles);
  EXPECT_EQ(kept.back(), fs::path("logs/station.log"));
  EXPECT_LT(total_bytes(), 6u * 1024 * 1024);
  long newest_before = -1;
  for (const fs::path& file : kept) {
    SCOPED_TRACE(file.string());
    EXPECT_LE(fs::file_size(file), kStationLogFileBytes);
    const std::vector<std::string> lines = lines_of(file);
    ASSERT_FALSE(lines.empty());
    long oldest = -1, newest = -1;
    for (const std::string& line : lines)
      if (const long n = number_of(line); n >= 0) {
        if (oldest < 0) oldest = n;
        newest = n;
      }
    EXPECT_GT(oldest, newest_before) << "each file is newer than the one rotated before it";
    newest_before = newest;
  }
}

}  // namespace
