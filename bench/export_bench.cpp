// Export of a large store to XLSX: the station's export against a bare libxlsxwriter loop
// that writes the same cells from the same query (the floor for this library). Each variant
// runs in a fresh child process so that its peak memory is its own.
//
//   export_bench [records]        (default 1,000,000)
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "history/xlsx_export.h"
#include "records/store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Relative on purpose: main moves into its scratch folder first, and the children inherit that
// folder through fork and exec, so every process opens the same store.
constexpr const char* kDatabase = "Mydatabase1.db";
constexpr int kRounds = 3;

// SQLITE_ROW counts as a failure here, so this suits only calls that return no rows, such as the
// insert. In a child, the exit status of 1 is what makes spawn report the variant as failed.
void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    std::cerr << what << ": " << sqlite3_errmsg(db) << "\n";
    std::exit(1);
  }
}

// Records spread over 30 days, all in one transaction.
void build_store(long records) {
  create_database(kDatabase);
  sqlite3* db = nullptr;
  check(sqlite3_open(kDatabase, &db), db, "open");
  // Without an open transaction SQLite would commit after each insert, and building a large store
  // would be dominated by those commits.
  check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin");
  sqlite3_stmt* insert = nullptr;
  check(sqlite3_prepare_v2(
            db,
            "INSERT INTO device_data( EMPLOYEE_ID, NAME, CONTACT, TEMP, STATUS,TIME,DATE) "
            "VALUES( ?, ?, ?, ?, ?, ?, ?)",
            -1, &insert, nullptr),
        db, "prepare");
  const char* bands[] = {"LOW", "NORMAL", "SLIGHT", "HIGH"};
  char temp[16], time[16], date[16], id[16];
  for (long i = 0; i < records; ++i) {
    // The values follow from i alone, so each run builds the same rows. For i = 7 the row is
    // GUEST, 38.7°C, HIGH, 00:00:07, 01-03-2024; temperatures run from 35.0 to 38.9.
    std::snprintf(id, sizeof id, "E%05ld", i % 20000);
    std::snprintf(temp, sizeof temp, "3%ld.%ld°C", 5 + i % 4, i % 10);
    std::snprintf(time, sizeof time, "%02ld:%02ld:%02ld", (i / 3600) % 24, (i / 60) % 60, i % 60);
    // The day moves on every 40,000 records and wraps after 30 days, so the default million ends
    // on 25-03-2024.
    std::snprintf(date, sizeof date, "%02ld-03-2024", 1 + (i / 40000) % 30);
    // Every third record, starting with the first, carries an id, name and contact; the others
    // hold the guest placeholders.
    const char* values[] = {i % 3 ? "GUEST" : id,
                            i % 3 ? "NAME" : "Alex Example",
                            i % 3 ? "CONTACT" : "+44 20 7946 0000",
                            temp,
                            bands[i % 4],
                            time,
                            date};
    // Parameters count from 1, hence c + 1. SQLITE_TRANSIENT makes SQLite take its own copy of the
    // text, as the buffers are overwritten for the next record.
    for (int c = 0; c < 7; ++c) sqlite3_bind_text(insert, c + 1, values[c], -1, SQLITE_TRANSIENT);
    check(sqlite3_step(insert), db, "insert");
    // A stepped statement has to be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  // Finalized before the close, because sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(insert);
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
  sqlite3_close(db);
}

// The floor: the same query, the same workbook options, cells straight from the engine.
long bare_loop(const std::string& path) {
  sqlite3* db = nullptr;
  check(sqlite3_open_v2(kDatabase, &db, SQLITE_OPEN_READONLY, nullptr), db, "open");
  sqlite3_stmt* query = nullptr;
  check(sqlite3_prepare_v2(db, "SELECT * FROM device_data", -1, &query, nullptr), db, "prepare");
  char scratch[] = "data_log";
  lxw_workbook_options options{};
  // In this mode the library keeps only the current row in memory, so rows must be written from
  // top to bottom, as the loop below does.
  options.constant_memory = LXW_TRUE;
  // Temporary files go to data_log under the working folder, which main creates before any variant
  // runs.
  options.tmpdir = scratch;
  lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
  lxw_worksheet* sheet = workbook_add_worksheet(workbook, nullptr);
  const char* header[] = {"EMPLOYEE_ID", "NAME", "CONTACT", "TEMPERATURE",
                          "STATUS",      "TIME", "DATE"};
  for (lxw_col_t c = 0; c < 7; ++c) worksheet_write_string(sheet, 0, c, header[c], nullptr);
  lxw_row_t row = 1;
  while (sqlite3_step(query) == SQLITE_ROW) {
    // Cells are matched to the header by position alone, so the table's column order must agree
    // with it. The text pointer lasts only until the next step, so each cell is written before the
    // query moves on.
    for (int c = 0; c < 7; ++c)
      worksheet_write_string(sheet, row, static_cast<lxw_col_t>(c),
                             reinterpret_cast<const char*>(sqlite3_column_text(query, c)), nullptr);
    ++row;
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  // The .xlsx file is put together only at this point, so the close belongs in the measured time.
  if (workbook_close(workbook) != LXW_NO_ERROR) std::exit(1);
  // Row 0 is the header and row ends one past the last record: after 5 records it is 6, and 5 is
  // returned.
  return static_cast<long>(row) - 1;
}

// Runs one variant in this (child) process and prints "seconds stream_seconds records".
int run_child(const std::string& variant) {
  // The clock starts after exec, so process start-up is not in the wall time, though it is in the
  // CPU time that spawn takes from the kernel.
  const auto start = Clock::now();
  auto stream_end = start;
  long written = 0;
  const RecordSource every_record = [](const RecordVisitor& visit) {
    all_records(kDatabase, visit);
  };
  if (variant == "floor") {
    written = bare_loop("data_log/floor.xlsx");
    stream_end = Clock::now();  // not separated; the floor reports its whole time
  } else {
    if (variant == "window") {  // as Export All runs it: a counting pass, then the writer
      long counted = 0;
      // This pass lies after start, so it counts in both the total and the stream time of this
      // variant.
      every_record([&](const StoredRecord&) { ++counted; });
    }
    // How long the records take to stream from the store into the writer.
    const RecordSource timed = [&](const RecordVisitor& visit) {
      every_record(visit);
      // Stamped once the last record has been handed over; what remains up to the total is the
      // writer finishing its file.
      stream_end = Clock::now();
    };
    written = static_cast<long>(write_records_xlsx("data_log/" + variant + ".xlsx", timed));
  }
  const std::chrono::duration<double> total = Clock::now() - start;
  const std::chrono::duration<double> stream = stream_end - start;
  // The parent parses this line in this order and reads nothing else, so nothing may be printed to
  // stdout before it.
  std::printf("%.3f %.3f %ld\n", total.count(), stream.count(), written);
  return 0;
}

// The wall time, stream time and record count come from the child's printed line; the CPU time and
// peak come from the kernel's account of that child.
struct Result {
  double seconds = 0;
  double cpu_seconds = 0;
  double stream_seconds = 0;
  long records = 0;
  long peak_kib = 0;
};

Result spawn(const std::string& variant) {
  int out[2];
  if (pipe(out) != 0) std::exit(1);
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // Starts this same program again, and main's --child branch leads it to run_child.
    execl("/proc/self/exe", "export_bench", "--child", variant.c_str(), nullptr);
    // Reached only if exec fails. _exit leaves the stdio buffers copied from the parent unflushed,
    // so its pending output is not printed twice.
    _exit(127);
  }
  // With the parent's write end still open, the read below would never see end of file if the
  // child died without printing.
  close(out[1]);
  char line[256] = {};
  const ssize_t n = read(out[0], line, sizeof line - 1);
  close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 rather than waitpid, because it also returns the resource usage of this one child.
  wait4(child, &status, 0, &usage);
  Result result;
  if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(line, "%lf %lf %ld", &result.seconds, &result.stream_seconds, &result.records) !=
          3) {
    std::cerr << variant << " failed\n";
    std::exit(1);
  }
  // Linux gives ru_maxrss in KiB.
  result.peak_kib = usage.ru_maxrss;
  result.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return result;
}

// The CRC of a zip member, from unzip's verbose listing.
std::string member_crc(const std::string& file, const std::string& member) {
  const std::string command = "unzip -v '" + file + "' " + member;
  FILE* pipe = popen(command.c_str(), "r");
  std::string text;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  pclose(pipe);
  // The CRC is the last column before the name, so the last word between the line's start and the
  // member's name is taken: "... 00:00 1a2b3c4d  xl/..." gives 1a2b3c4d.
  const std::size_t at = text.find(member);
  if (at == std::string::npos) return "?";
  const std::size_t line_start = text.rfind('\n', at) + 1;
  std::vector<std::string> words;
  std::string word;
  for (char c : text.substr(line_start, at - line_start)) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words.empty() ? "?" : words.back();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--child") return run_child(argv[2]);
  const long records = argc > 1 ? std::atol(argv[1]) : 1'000'000;

  // mkdtemp writes the unique name over the X's in place, so it needs a writable string.
  std::string folder = (fs::temp_directory_path() / "export-bench-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) return 1;
  fs::current_path(folder);
  fs::create_directory("data_log");

  auto start = Clock::now();
  build_store(records);
  const std::chrono::duration<double> built = Clock::now() - start;
  std::printf("store: %ld records, %.1f MB, built in %.1f s (one transaction)\n", records,
              fs::file_size(kDatabase) / 1e6, built.count());

  struct Variant {
    const char* name;
    const char* title;
  };
  // The name is both the child's argument and the stem of its output file. run_child tests for
  // "floor" and "window"; another name would run as the plain writer.
  const Variant variants[] = {{"floor", "floor: bare libxlsxwriter loop"},
                              {"writer", "write_records_xlsx from all_records"},
                              {"window", "Export All path: count pass + writer"}};
  std::map<std::string, Result> best;  // fastest wall and CPU time, highest peak
  // Each round runs all the variants in turn, so a slow spell on the machine is less likely to
  // fall on one of them alone.
  for (int round = 0; round < kRounds; ++round) {
    for (const Variant& variant : variants) {
      const Result r = spawn(variant.name);
      // A variant that wrote too few records would look fast, so a wrong count ends the bench.
      if (r.records != records) {
        std::cerr << variant.name << " wrote " << r.records << " records\n";
        return 1;
      }
      std::printf("  round %d %-6s wall %6.2f s  cpu %6.2f s  peak %6.1f MB\n", round + 1,
                  variant.name, r.seconds, r.cpu_seconds, r.peak_kib / 1024.0);
      Result& b = best[variant.name];
      // The first round is copied whole; the zeros of a new Result would otherwise win every
      // std::min.
      if (round == 0) {
        b = r;
      } else {
        b.seconds = std::min(b.seconds, r.seconds);
        b.cpu_seconds = std::min(b.cpu_seconds, r.cpu_seconds);
        b.stream_seconds = std::min(b.stream_seconds, r.stream_seconds);
        b.peak_kib = std::max(b.peak_kib, r.peak_kib);
      }
    }
  }

  const Result& floor = best["floor"];
  std::printf("\nbest of %d rounds, %ld records (ratios to the floor):\n", kRounds, records);
  for (const Variant& variant : variants) {
    const Result& r = best[variant.name];
    std::printf("  %-38s wall %6.2f s %5.2fx  cpu %6.2f s %5.2fx  peak %6.1f MB\n", variant.title,
                r.seconds, r.seconds / floor.seconds, r.cpu_seconds,
                r.cpu_seconds / floor.cpu_seconds, r.peak_kib / 1024.0);
  }
  std::printf("  the records streamed for %.2f s, in chunks that each hold the read lock briefly\n",
              best["writer"].stream_seconds);
  const std::uintmax_t size = fs::file_size("data_log/writer.xlsx");
  // Compares the files left by the last round. Only the sheet is compared, since a workbook also
  // stores its creation time and whole files could differ for that alone.
  const bool same = member_crc("data_log/floor.xlsx", "xl/worksheets/sheet1.xml") ==
                    member_crc("data_log/writer.xlsx", "xl/worksheets/sheet1.xml");
  std::printf("  file %.1f MB; sheet XML identical to the floor's: %s\n", size / 1e6,
              same ? "yes" : "NO");
  std::printf("  targets: time <= 1.5x floor, peak <= 150 MB\n");

  fs::current_path("/");
  fs::remove_all(folder);
  // Only the sheet comparison decides the exit status; the targets above are printed for the
  // reader to judge.
  return same ? 0 : 1;
}
