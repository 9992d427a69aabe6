// Soak run: a million lines of every kind through the reader over a pty, body readings among
// them, with the dashboard applying every change. Prints the rate, the readings handled and
// dropped by the discard, the memory every 100,000 lines, and whether the reader survived and
// every handled reading is in the file exactly once. Exits non-zero when a check fails.
// Argument: the number of lines (default 1,000,000).
#include <cstdio>
#include <iostream>

#include "../tests/support/soak_run.h"
#include "bench_support.h"

namespace {

// Fast enough to finish a million lines in about three minutes, slow enough that the
// inserts (one committed transaction each) keep up with one reading in a hundred lines.
constexpr int kLinesPerSecond = 6'000;
constexpr long kSampleEvery = 100'000;

bool check(bool ok, const std::string& what) {
  std::cout << (ok ? "  ok    " : "  FAIL  ") << what << "\n";
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
  StationParts parts;
  bench::station_dashboard(parts, "station-bench-soak");

  std::cout << "soak: " << lines << " lines at " << kLinesPerSecond << " lines/s\n"
            << "  lines sent   rows listed   RSS MiB\n";
  const soak::Result r =
      soak::run(parts, lines, kLinesPerSecond, kSampleEvery, [](const soak::RssSample& s) {
        std::printf("  %10ld   %11d   %7.1f\n", s.lines, s.rows, s.rss_kib / 1024.0);
        std::fflush(stdout);
      });

  std::cout << "lines sent: " << r.lines_sent << " (" << r.bytes_sent / (1024 * 1024) << " MiB) in "
            << r.seconds << " s = " << static_cast<long>(r.lines_per_second()) << " lines/s\n";
  for (int kind = 0; kind < soak::kKinds; ++kind)
    std::cout << "  " << soak::kKindNames[kind] << ": " << r.sent_by_kind[kind] << "\n";
  std::cout << "station's replies received by the device: " << r.device_bytes_received << " bytes\n"
            << "body readings: sent " << r.readings_sent() << ", handled (rows listed) " << r.rows
            << ", dropped by the discard " << r.readings_dropped() << "\n"
            << "records in the file: " << r.records_in_file << ", rows not saved " << r.unsaved_rows
            << "\n"
            << "memory: RSS " << r.rss_start_kib / 1024.0 << " MiB after start, "
            << r.rss_end_kib / 1024.0 << " MiB at the end, growth per listed row "
            << static_cast<long>(r.rss_growth_per_row_bytes()) << " bytes, peak "
            << bench::peak_rss_kib() / 1024.0 << " MiB\n"
            << "checks:\n";
  bool ok = check(r.finished, "the end marker came through");
  ok &= check(r.reader_running, "the reader never stopped");
  ok &= check(!r.indicator_c_red, "indicator C is not red");
  ok &=
      check(r.rows > 0 && r.rows <= r.readings_sent(), "rows listed are some of the readings sent");
  ok &= check(r.unexplained_rows == 0,
              "no row that no body reading explains (" + std::to_string(r.unexplained_rows) + ")");
  ok &= check(r.unsaved_rows == 0, "every row is saved");
  ok &= check(r.file_mismatch.empty(), "the rows are the file's records, once each, in order" +
                                           (r.file_mismatch.empty() ? "" : ": " + r.file_mismatch));
  std::cout.flush();
  std::_Exit(ok ? 0 : 1);
}
