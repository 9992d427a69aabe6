// A reduced soak run (bench/soak_bench runs the million): 50,000 lines of every kind, garbage
// and overlong lines among them, body readings mixed in, through a real reader over a pty.

#include <gtest/gtest.h>

#include <QWidget>
#include <iostream>

#include "support/qt_app.h"
#include "records/reading_spool.h"
#include "shell/station.h"
#include "support/soak_run.h"
#include "support/temp_dir.h"

namespace {

constexpr long kLines = 50'000;
constexpr int kLinesPerSecond = 6'000;
constexpr long kSampleEvery = 10'000;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPlainMemory = false;  // the sanitizer's quarantine keeps freed memory resident
#else
constexpr bool kPlainMemory = true;
#endif

TEST(Soak, EveryKindOfLineLeavesTheReaderRunningAndEveryHandledReadingInTheFileOnce) {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  StationParts parts;
  create_database(parts.state.database_path);
  parts.spool.open(parts.state.database_path);
  QWidget window;
  parts.dashboard.build(&window);
  parts.dashboard.build_record_table();
  keep_saving_waiting_readings(parts.spool, *parts.dashboard.model, parts.screen.unsaved_notice());

  const soak::Result r = soak::run(parts, kLines, kLinesPerSecond, kSampleEvery);
  std::cout << "soak: " << r.lines_sent << " lines in " << r.seconds << " s ("
            << static_cast<long>(r.lines_per_second()) << " lines/s); readings sent "
            << r.readings_sent() << ", handled " << r.rows << ", dropped by the discard "
            << r.readings_dropped() << "; RSS " << r.rss_start_kib << " -> " << r.rss_end_kib
            << " KiB\n";

  ASSERT_TRUE(r.finished) << "the reader did not get through the lines in time";
  EXPECT_EQ(r.lines_sent, kLines);
  EXPECT_TRUE(r.reader_running);
  EXPECT_FALSE(r.indicator_c_red);

  // Readings are handled, and no other line (near misses included) became one.
  EXPECT_GT(r.rows, 0);
  EXPECT_LE(r.rows, r.readings_sent());
  EXPECT_EQ(r.unexplained_rows, 0);
  EXPECT_EQ(r.unsaved_rows, 0);
  EXPECT_EQ(r.records_in_file, static_cast<std::size_t>(r.rows));
  EXPECT_EQ(r.file_mismatch, "");

  // Flat apart from the listed rows: from the first sample on, at most 2 KiB per row added
  // and 4 MiB besides (allocator slack); a leak of a hundred bytes a line exceeds that.
  if (kPlainMemory) {
    ASSERT_FALSE(r.rss.empty());
    const soak::RssSample& first = r.rss.front();
    const long allowed_kib = 2L * (r.rows - first.rows) + 4 * 1024;
    EXPECT_LE(r.rss_end_kib - first.rss_kib, allowed_kib)
        << "RSS " << first.rss_kib << " KiB at " << first.lines << " lines, " << r.rss_end_kib
        << " KiB at the end";
  }

  // The device goes away with the run; the reader ends before the dashboard does.
  EXPECT_TRUE(soak::wait_until([&] { return !parts.reader.running(); }, std::chrono::seconds(5)));
  QCoreApplication::processEvents();
}

}  // namespace
