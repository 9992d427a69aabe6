#include "history/xlsx_export.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "history_test_support.h"
#include "support/temp_dir.h"

using namespace history_test;
namespace fs = std::filesystem;

namespace {

// The returned source refers to the vector without copying it, so the records must outlive it. A
// temporary passed inside the write_records_xlsx call lasts long enough; a source kept in a
// variable needs a named vector. Row ids start at 1 on each run of the source.
RecordSource source_of(const std::vector<Record>& records) {
  return [&records](const RecordVisitor& visit) {
    std::int64_t rowid = 0;
    for (const Record& record : records) visit(StoredRecord{++rowid, record});
  };
}

// Expected rows of a single sheet; tests that split the records join the sheets first.
std::vector<std::vector<std::string>> header_then(const std::vector<Record>& records) {
  std::vector<std::vector<std::string>> rows{kHeaderRow};
  for (const Record& record : records) rows.push_back(fields(record));
  return rows;
}

// Ids are unique while temperature and time repeat every ten records: number 12 is E12 with 36.2°C
// at 10:00:02. A lost or swapped record therefore shows in the id.
std::vector<Record> numbered_records(int count) {
  std::vector<Record> records;
  for (int i = 0; i < count; ++i)
    records.push_back(make_record("E" + std::to_string(i), "36." + std::to_string(i % 10) + "°C",
                                  "10:00:0" + std::to_string(i % 10), "05-03-2024"));
  return records;
}

TEST(ExportPath, TurnsEveryDashOfThePickedDateIntoAnUnderscore) {
  EXPECT_EQ(export_path("05-03-2024"), "data_log/05_03_2024.xlsx");
  EXPECT_EQ(export_path("31-12-1999"), "data_log/31_12_1999.xlsx");
}

TEST(EnsureExportFolder, CreatesTheFolderOrKeepsTheOneThere) {
  TempWorkDir scratch;
  ensure_export_folder(kExportFolder);
  ASSERT_TRUE(fs::is_directory("data_log"));
  std::ofstream("data_log/kept.xlsx") << "earlier";
  // A second call must neither fail on the existing folder nor empty it.
  ensure_export_folder(kExportFolder);
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"kept.xlsx"});
}

TEST(EnsureExportFolder, ReportsAFileInTheWay) {
  TempWorkDir scratch;
  std::ofstream("data_log") << "not a folder";
  try {
    ensure_export_folder(kExportFolder);
    FAIL() << "no error for a file named data_log";
  } catch (const ExportError& error) {
    EXPECT_NE(std::string(error.what()).find("data_log"), std::string::npos) << error.what();
  }
  // The file in the way belongs to someone else and has to survive the error.
  EXPECT_TRUE(fs::is_regular_file("data_log"));
}

class XlsxExportTest : public ::testing::Test {
 protected:
  // The writer does not make the folder itself, as the FolderMissing case shows, so it has to
  // exist before a test begins.
  void SetUp() override { fs::create_directory("data_log"); }

  TempWorkDir scratch;
  const std::string path = "data_log/05_03_2024.xlsx";
};

TEST_F(XlsxExportTest, WritesTheHeaderThenEveryRecordAsTextCellsInTheGivenOrder) {
  // Values that are easily damaged: outer spaces, XML's special characters, both kinds of quotes,
  // and "0042", which would lose its zeros as a number.
  const std::vector<Record> records = {
      make_record("GUEST", "36.5°C", "14:02:09", "05-03-2024"),
      Record{"E-7", " lead & <trail> ", "\"quoted\" 'x'", "97.8°F", "SLIGHT", "09:15:00",
             "05-03-2024"},
      make_record("0042", "100.°F", "11:30:45", "04-03-2024", "HIGH"),
  };
  // The result counts records and leaves out the header row.
  EXPECT_EQ(write_records_xlsx(path, source_of(records)), 3u);

  const Workbook book = read_xlsx(path);
  ASSERT_EQ(book.sheets.size(), 1u);
  const Sheet& sheet = book.sheets[0];
  EXPECT_EQ(sheet.name, "Sheet1");
  EXPECT_EQ(sheet.rows, header_then(records));
  // Spells out the UTF-8 bytes of the degree sign. The literal is split because C is a hex digit
  // and would otherwise be read as part of the escape.
  EXPECT_EQ(sheet.rows[1][3],
            "36.5\xC2\xB0"
            "C");
  EXPECT_TRUE(sheet.non_text_cells.empty());
  EXPECT_FALSE(sheet.has_column_widths);
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"05_03_2024.xlsx"});
}

TEST_F(XlsxExportTest, ASiteWorkbookStartsWithTheStationAndEndsWithTheAddedColumns) {
  const Record high = make_record("E-1", "38.4°C", "08:00:00", "05-03-2024", "HIGH");
  const Record normal = make_record("E-2", "36.5°C", "09:00:00", "05-03-2024");
  const AddedCells added_header{"WHO", "NOTE"};
  write_site_records_xlsx(
      path,
      [&](const SiteRecordVisitor& visit) {
        visit("door2", high, {"office", "sent home"});
        visit("door1", normal, {"", ""});
      },
      {}, added_header);

  std::vector<std::string> header(std::begin(kSiteExportColumns), std::end(kSiteExportColumns));
  header.insert(header.end(), {"WHO", "NOTE"});
  std::vector<std::string> first{"door2"}, second{"door1"};
  for (const std::string& cell : fields(high)) first.push_back(cell);
  for (const std::string& cell : fields(normal)) second.push_back(cell);
  first.insert(first.end(), {"office", "sent home"});  // second's blanks are no cells at all
  EXPECT_EQ(read_xlsx(path).sheets.at(0).rows,
            (std::vector<std::vector<std::string>>{header, first, second}));

  // A row that does not fill the added columns is a fault of the caller, and no file is left.
  const auto short_row = [&](const SiteRecordVisitor& visit) { visit("door1", normal, {"x"}); };
  EXPECT_THROW(write_site_records_xlsx("data_log/other.xlsx", short_row, {}, added_header),
               std::logic_error);
  EXPECT_FALSE(fs::exists("data_log/other.xlsx"));
}

TEST_F(XlsxExportTest, ReplacesAnEarlierFile) {
  // Three records first and one afterwards, so rows surviving from the longer file would show.
  write_records_xlsx(path, source_of(numbered_records(3)));
  const std::vector<Record> second = {
      make_record("LATER", "35.1°C", "18:00:00", "05-03-2024", "LOW")};
  write_records_xlsx(path, source_of(second));

  EXPECT_EQ(read_xlsx(path).sheets.at(0).rows, header_then(second));
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"05_03_2024.xlsx"});
}

TEST_F(XlsxExportTest, ReportsProgressAfterEachRecord) {
  std::vector<std::size_t> reported;
  write_records_xlsx(path, source_of(numbered_records(4)),
                     [&](std::size_t written) { reported.push_back(written); });
  // Each report is the running total, starting at 1 and with no call for the header.
  EXPECT_EQ(reported, (std::vector<std::size_t>{1, 2, 3, 4}));
}

// The row limit includes the header, so a limit of 3 leaves room for two records: five records
// make sheets of 2, 2 and 1. The length of the last list is the expected number of sheets.
struct SplitCase {
  int records;
  std::size_t rows_per_sheet;
  std::vector<std::size_t> records_per_sheet;
};

class XlsxSplitTest : public XlsxExportTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(XlsxSplitTest, PutsRecordsThatDoNotFitOnFurtherSheetsEachWithTheHeader) {
  const SplitCase& c = GetParam();
  const std::vector<Record> records = numbered_records(c.records);
  // The empty braces stand for no progress callback.
  write_records_xlsx(path, source_of(records), {}, c.rows_per_sheet);

  const Workbook book = read_xlsx(path);
  ASSERT_EQ(book.sheets.size(), c.records_per_sheet.size());
  std::vector<std::vector<std::string>> all_rows{kHeaderRow};
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const Sheet& sheet = book.sheets[i];
    EXPECT_EQ(sheet.name, "Sheet" + std::to_string(i + 1));
    ASSERT_EQ(sheet.rows.size(), c.records_per_sheet[i] + 1) << sheet.name;
    EXPECT_EQ(sheet.rows[0], kHeaderRow) << sheet.name;
    EXPECT_TRUE(sheet.non_text_cells.empty()) << sheet.name;
    // Skips each sheet's header, so the joined rows must equal those of one undivided sheet:
    // nothing lost, repeated or reordered at the seams.
    all_rows.insert(all_rows.end(), sheet.rows.begin() + 1, sheet.rows.end());
  }
  EXPECT_EQ(all_rows, header_then(records));
}

// Two records under a limit of 3 fill the sheet exactly and must not open an empty second one; a
// limit of 2 is the smallest that holds a record.
INSTANTIATE_TEST_SUITE_P(RowLimits, XlsxSplitTest,
                         ::testing::Values(SplitCase{2, 3, {2}}, SplitCase{3, 3, {2, 1}},
                                           SplitCase{5, 3, {2, 2, 1}}, SplitCase{3, 2, {1, 1, 1}}));

TEST_F(XlsxExportTest, AFailingSourceKeepsTheEarlierFileAndLeavesNoTemporaryFile) {
  const std::vector<Record> earlier = numbered_records(1);
  write_records_xlsx(path, source_of(earlier));
  const std::vector<Record> records = numbered_records(5);
  // Hands over two records before it throws, so the failure comes in the middle of writing.
  const RecordSource failing = [&](const RecordVisitor& visit) {
    visit(StoredRecord{1, records[0]});
    visit(StoredRecord{2, records[1]});
    throw StoreError("database disk image is malformed");
  };

  // The source's own exception type comes through instead of turning into an ExportError.
  EXPECT_THROW(write_records_xlsx(path, failing), StoreError);
  EXPECT_EQ(read_xlsx(path).sheets.at(0).rows, header_then(earlier));
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"05_03_2024.xlsx"});
}

// A process id that no process has any longer.
std::string ended_process() {
  const pid_t child = fork();
  // _exit skips the exit handlers and buffered output that the child copied from the test program.
  if (child == 0) _exit(0);
  // Until it is waited for, an ended child still occupies its process id and would look alive.
  waitpid(child, nullptr, 0);
  return std::to_string(child);
}

TEST_F(XlsxExportTest, TheNextExportRemovesWhatAnInterruptedOneLeftAndNothingElse) {
  // An export cut short (killed, power cut): its workbook and its (empty) scratch folder.
  const std::string ended = ended_process();
  std::ofstream("data_log/.04_03_2024.xlsx.tmp-" + ended + "-3") << "half a workbook";
  fs::create_directory("data_log/.meridal-scratch.tmp-" + ended + "-2");
  // One of an earlier run that had this process's id: no export of this run uses the name.
  std::ofstream("data_log/.01_03_2024.xlsx.tmp-" + std::to_string(getpid()) + "-999999") << "old";
  // An export of another process that still runs, names this station does not make, and
  // things that only look like ours: other programs' folders, with what is inside them, and
  // a link, which is never followed.
  const std::vector<std::string> kept = {".02_03_2024.xlsx.tmp-1-0",
                                         ".hidden",
                                         "notes.tmp-" + ended + "-0",
                                         "older.xlsx",
                                         ".cache.tmp-" + ended + "-1",
                                         ".06_03_2024.xlsx.tmp-" + ended + "-4",
                                         ".meridal-scratch.tmp-" + ended + "-5",
                                         ".07_03_2024.xlsx.tmp-" + ended + "-6"};
  for (const std::string& name : kept) {
    if (name.rfind(".cache", 0) == 0 || name.ends_with("-4") || name.ends_with("-5")) {
      fs::create_directory("data_log/" + name);
      std::ofstream("data_log/" + name + "/inside") << "keep";
    } else if (name.ends_with("-6")) {
      fs::create_symlink("older.xlsx", "data_log/" + name);
    } else {
      std::ofstream("data_log/" + name) << "keep";
    }
  }

  write_records_xlsx(path, source_of(numbered_records(2)));
  std::vector<std::string> expected = kept;
  expected.push_back("05_03_2024.xlsx");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(folder_entries("data_log"), expected);
  for (const std::string& name :
       {".cache.tmp-" + ended + "-1", ".06_03_2024.xlsx.tmp-" + ended + "-4",
        ".meridal-scratch.tmp-" + ended + "-5"})
    EXPECT_TRUE(fs::is_regular_file("data_log/" + name + "/inside")) << name;
  EXPECT_EQ(read_xlsx(path).sheets.at(0).rows, header_then(numbered_records(2)));
}

// A file shared on purpose stays shared when the day is exported again, and a private one
// stays private.
TEST_F(XlsxExportTest, AReplacedFileKeepsItsMode) {
  // With two different modes, a fixed default for new files cannot pass both rounds.
  for (const fs::perms mode : {fs::perms(0640), fs::perms(0600)}) {
    write_records_xlsx(path, source_of(numbered_records(1)));
    fs::permissions(path, mode);
    write_records_xlsx(path, source_of(numbered_records(2)));
    EXPECT_EQ(fs::status(path).permissions(), mode);
    EXPECT_EQ(read_xlsx(path).sheets.at(0).rows, header_then(numbered_records(2)));
  }
}

// Records gone between the count and the write (deleted, or the day's last one removed)
// leave the file there as it was, never a bare header in its place.
TEST_F(XlsxExportTest, NoRecordsLeftToWriteKeepsTheEarlierFile) {
  write_records_xlsx(path, source_of(numbered_records(3)));
  EXPECT_EQ(write_records_xlsx(path, source_of({})), 0u);
  EXPECT_EQ(read_xlsx(path).sheets.at(0).rows, header_then(numbered_records(3)));
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"05_03_2024.xlsx"});
  // Without an earlier file the outcome is no file at all, again with 0 returned and no error.
  fs::remove(path);
  EXPECT_EQ(write_records_xlsx(path, source_of({})), 0u);
  EXPECT_TRUE(folder_entries("data_log").empty());
}

// Once the file has its name the export has worked; a folder that cannot be synced after
// that (here: one its user may not read) is a warning, not a failure.
TEST_F(XlsxExportTest, AFolderThatCannotBeSyncedAfterTheRenameStillCountsAsWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every folder; run as a user to check this";
  // Write and execute permission suffice to create and rename files inside; without read
  // permission the folder cannot be opened for syncing.
  fs::permissions("data_log", fs::perms::owner_write | fs::perms::owner_exec);
  std::size_t written = 0;
  EXPECT_NO_THROW(written = write_records_xlsx(path, source_of(numbered_records(2))));
  // Restored before the checks, so the folder can be listed again whatever the outcome.
  fs::permissions("data_log", fs::perms::owner_all);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(read_xlsx(path).sheets.at(0).rows, header_then(numbered_records(2)));
}

// One way to make the writer fail: arrange prepares the disk, the message must hold the path as
// well as also_mentioned, and the folder must list exactly folder_afterwards.
struct FailureCase {
  const char* name;
  std::function<void(const std::string& path)> arrange;
  std::vector<Record> records;
  const char* also_mentioned;
  std::vector<std::string> folder_afterwards;
};

class XlsxFailureTest : public XlsxExportTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(XlsxFailureTest, NamesThePathAndLeavesNoFileBehind) {
  const FailureCase& c = GetParam();
  c.arrange(path);
  try {
    write_records_xlsx(path, source_of(c.records));
    FAIL() << "no error";
  } catch (const ExportError& error) {
    const std::string text = error.what();
    EXPECT_NE(text.find(path), std::string::npos) << text;
    EXPECT_NE(text.find(c.also_mentioned), std::string::npos) << text;
  }
  // A missing folder lists as empty, which is why FolderMissing can expect an empty list.
  EXPECT_EQ(folder_entries("data_log"), c.folder_afterwards);
  EXPECT_FALSE(fs::is_regular_file(path));
}

// The long name has 32,768 characters, one more than an Excel cell can hold. It is reported in row
// 3 because the header takes row 1 and the good record row 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, XlsxFailureTest,
    ::testing::Values(FailureCase{"TargetIsAFolder",
                                  [](const std::string& p) { fs::create_directory(p); },
                                  numbered_records(2),
                                  "in place",
                                  {"05_03_2024.xlsx"}},
                      FailureCase{"CellTooLong",
                                  [](const std::string&) {},
                                  {numbered_records(1)[0],
                                   Record{"E", std::string(32768, 'n'), "C", "36.5°C", "NORMAL",
                                          "10:00:00", "05-03-2024"}},
                                  "row 3 of Sheet1",
                                  {}},
                      FailureCase{"FolderMissing",
                                  [](const std::string&) { fs::remove("data_log"); },
                                  numbered_records(1),
                                  "Could not write",
                                  {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(XlsxExportTest, RefusesARowLimitWithoutRoomForARecordOrBeyondTheSheet) {
  // The header alone would fill a limit of 1. The limit is refused even though the source is
  // empty, a case that otherwise just returns 0.
  EXPECT_THROW(write_records_xlsx(path, source_of({}), {}, 1), std::invalid_argument);
  EXPECT_THROW(write_records_xlsx(path, source_of({}), {}, kSheetRowLimit + 1),
               std::invalid_argument);
  EXPECT_TRUE(folder_entries("data_log").empty());
}

}  // namespace
