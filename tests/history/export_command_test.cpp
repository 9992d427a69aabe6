// meridal-export run as a cron job would run it: a child process without a display, against
// real database files, its spreadsheets read back and compared with the History window's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "history/ui/history_window.h"
#include "history_test_support.h"
#include "records/store.h"
#include "support/pty_pair.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

using namespace history_test;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Args = std::vector<std::string>;

const char* const kDatabase = "Mydatabase1.db";

struct Ran {
  // Stays -1 until a child process has ended, a value exit_code_of() does not return.
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The child writes through a duplicate of this file's descriptor and so shares its offset, which
// stands at the end afterwards. Without the rewind nothing would be read.
std::string read_all(FILE* file) {
  std::rewind(file);
  std::string text;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

// This process's environment without any display, as cron gives it, and without the user's
// data folders (a test never reads a real station's records), then the given variables.
std::vector<char*> environment_without_display(Args& extra) {
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The "=" belongs to the comparison, so a variable whose name merely starts with DISPLAY is
    // kept.
    const std::string_view text(*entry);
    const bool left_out = text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") ||
                          text.starts_with("QT_QPA_PLATFORM=") || text.starts_with("HOME=") ||
                          text.starts_with("XDG_DATA_HOME=");
    if (!left_out) envp.push_back(*entry);
  }
  // Added after the filter, so a HOME given by a test gets through while the inherited one does
  // not. The pointers lead into the caller's strings, which therefore have to outlive the returned
  // vector.
  for (std::string& variable : extra) envp.push_back(variable.data());
  envp.push_back(nullptr);
  return envp;
}

// Starts meridal-export with its output on these descriptors.
pid_t start_export(const Args& args, int out_fd, int err_fd, Args environment = {}) {
  std::vector<std::string> words{MERIDAL_EXPORT_PATH};
  words.insert(words.end(), args.begin(), args.end());
  // Pointers are taken once words is complete: adding a string later could move the others and
  // leave argv pointing at freed memory.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // environment is this function's own copy, so the strings behind envp last until the child has
  // been started.
  std::vector<char*> envp = environment_without_display(environment);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplication happens in the child; this process keeps its own stdout and stderr.
  posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn() returns the error number itself, and it takes argv[0] as a path without
  // searching PATH.
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // Comes before the throw so that the actions are released on failure too.
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error("cannot start " MERIDAL_EXPORT_PATH);
  return pid;
}

// Blocks until the child ends and reaps it. Death by a signal becomes 128 plus its number, so
// signal 11 gives 139 and cannot be mistaken for the exit codes 0, 1 and 2 that the tests expect.
int exit_code_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs meridal-export to its end, its output going to files (not a terminal).
Ran run_export(const Args& args, const Args& environment = {}) {
  // A file takes output of any length while nobody reads it. A pipe could fill up and block the
  // child, since reading starts after the child has ended.
  FILE* out = std::tmpfile();
  FILE* err = std::tmpfile();
  Ran ran;
  ran.exit_code = exit_code_of(start_export(args, fileno(out), fileno(err), environment));
  ran.out = read_all(out);
  ran.err = read_all(err);
  std::fclose(out);
  std::fclose(err);
  return ran;
}

// The header is there even without records, so a sheet has one row more than it has records.
Rows header_then(const std::vector<Record>& records) {
  Rows rows{kHeaderRow};
  for (const Record& record : records) rows.push_back(fields(record));
  return rows;
}

// The date 05-03-2024 becomes 05_03_2024.xlsx.
std::string file_name_of(const std::string& date) {
  std::string name = date;
  for (char& c : name) c = c == '-' ? '_' : c;
  return name + ".xlsx";
}

class ExportCommandTest : public ::testing::Test {
 protected:
  void SetUp() override { create_database(kDatabase); }

  // Inserts in the given order, which is also the order the tests expect in the sheet.
  static void store(const std::string& database, const std::vector<Record>& records) {
    for (const Record& record : records) insert_record(database, record);
  }

  TempWorkDir scratch;
  // Has to stay above records, whose initialisers use it: members are initialised in the order
  // they are declared.
  const std::string today = today_text();
  // WrittenCase refers to these by index: 0 and 2 are of 05-03-2024, 1 and 4 of today, 3 of the
  // last day of 2023. Number 2 carries outer spaces, quotes, & and angle brackets, which must come
  // back from the spreadsheet's XML unchanged.
  const std::vector<Record> records = {
      make_record("ZED", "36.5°C", "16:20:00", "05-03-2024"),
      make_record("T1", "37.6°C", "08:00:00", today, "SLIGHT"),
      Record{"E-7", " lead & <trail> ", "\"quoted\" 'x'", "97.8°F", "SLIGHT", "09:15:00",
             "05-03-2024"},
      make_record("OLD", "35.0°C", "07:05:09", "31-12-2023", "LOW"),
      make_record("T2", "36.6°C", "09:30:00", today),
  };
};

struct WrittenCase {
  const char* name;
  Args args;
  std::string database;   // where the records are stored
  std::string file;       // the file expected, with the date "TODAY" in its name for today
  std::vector<int> rows;  // which of the fixture's records it holds, in this order
};

class ExportCommandWritesTest : public ExportCommandTest,
                                public ::testing::WithParamInterface<WrittenCase> {};

TEST_P(ExportCommandWritesTest, WritesThePickedRecordsToTheDatesFileAndSaysNothing) {
  const WrittenCase& c = GetParam();
  // The default database has no folder part, so nothing is made for it; "elsewhere/records.db"
  // needs its folder before the database can be created.
  if (const fs::path folder = fs::path(c.database).parent_path(); !folder.empty())
    fs::create_directories(folder);
  create_database(c.database);
  store(c.database, records);
  std::string file = c.file;
  // The five letters give way to the whole file name, extension included, so "data_log/TODAY"
  // becomes something like "data_log/05_03_2024.xlsx".
  if (const auto at = file.find("TODAY"); at != std::string::npos)
    file.replace(at, 5, file_name_of(today));

  const Ran ran = run_export(c.args);
  EXPECT_EQ(ran.exit_code, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  std::vector<Record> expected;
  // Follows the order of the indexes, so the comparison below checks the order of the rows as well
  // as their content.
  for (int index : c.rows) expected.push_back(records[index]);
  const Workbook book = read_xlsx(file);
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].name, "Sheet1");
  EXPECT_EQ(book.sheets[0].rows, header_then(expected));
  // Temperatures, dates and times must be stored as text too, not turned into numbers.
  EXPECT_TRUE(book.sheets[0].non_text_cells.empty());
  // The finished spreadsheet must be alone in its folder, with no temporary file beside it.
  EXPECT_EQ(folder_entries(fs::path(file).parent_path()),
            std::vector<std::string>{fs::path(file).filename().string()});
  // Health data: readable by its user only.
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
  // Looks at the innermost folder: for "backup/nightly" that is nightly, not backup.
  EXPECT_EQ(fs::status(fs::path(file).parent_path()).permissions(), fs::perms(0700));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportCommandWritesTest,
    ::testing::Values(
        WrittenCase{
            "PickedDate", {"--date", "05-03-2024"}, kDatabase, "data_log/05_03_2024.xlsx", {0, 2}},
        WrittenCase{"TodayByDefault", {}, kDatabase, "data_log/TODAY", {1, 4}},
        WrittenCase{
            "EveryRecordIntoTodaysFile", {"--all"}, kDatabase, "data_log/TODAY", {0, 1, 2, 3, 4}},
        WrittenCase{
            "GivenDatabaseAndFolder",
            {"--db", "elsewhere/records.db", "--out", "backup/nightly", "--date", "31-12-2023"},
            "elsewhere/records.db",
            "backup/nightly/31_12_2023.xlsx",
            {3}}),
    [](const ::testing::TestParamInfo<WrittenCase>& info) { return std::string(info.param.name); });

TEST_F(ExportCommandTest, NoRecordsSaysNoDataFoundExitsOneAndWritesNoFile) {
  store(kDatabase, records);
  // Two ways to find nothing: a date without records in a filled database, and every record of an
  // empty one. Both exit with 1, while failures exit with 2.
  for (const Args& args : {Args{"--date", "06-03-2024"}, Args{"--all", "--db", "empty.db"}}) {
    // Cleared on each round so that a folder seen afterwards can only come from this run.
    fs::remove_all("data_log");
    create_database("empty.db");
    const Ran ran = run_export(args);
    EXPECT_EQ(ran.exit_code, 1) << args[0];
    EXPECT_EQ(ran.err, "No data Found\n");
    EXPECT_FALSE(fs::exists("data_log")) << "no file, no folder";
  }
}

// Run outside the station's working folder, it reads the station's own records where the
// launcher keeps them, writes into that folder's data_log unless told where, and says which
// file it read; a relative XDG_DATA_HOME is ignored, as the launcher ignores it.
TEST_F(ExportCommandTest, OutsideTheWorkingFolderReadsTheStationsOwnRecords) {
  fs::remove(kDatabase);
  fs::create_directories("home/.local/share/meridal-station");
  fs::create_directories("xdg/meridal-station");
  const std::string cwd = fs::current_path().string();
  struct Case {
    Args environment;
    Args args;
    std::string station;  // the working folder the launcher would use
    std::string file;     // where the export must land
  };
  const Case cases[] = {
      {{"HOME=" + cwd + "/home"},
       {"--date", "05-03-2024"},
       cwd + "/home/.local/share/meridal-station",
       "home/.local/share/meridal-station/data_log"},
      {{"HOME=" + cwd + "/home", "XDG_DATA_HOME=" + cwd + "/xdg"},
       {"--date", "05-03-2024"},
       cwd + "/xdg/meridal-station",
       "xdg/meridal-station/data_log"},
      {{"HOME=" + cwd + "/home", "XDG_DATA_HOME=xdg"},
       {"--date", "05-03-2024", "--out", "here"},
       cwd + "/home/.local/share/meridal-station",
       "here"},
  };
  for (const Case& c : cases) {
    const std::string database = c.station + "/" + kDatabase;
    fs::remove(database);
    create_database(database);
    store(database, records);
    const Ran ran = run_export(c.args, c.environment);
    EXPECT_EQ(ran.exit_code, 0) << ran.err;
    EXPECT_NE(ran.err.find(database), std::string::npos) << ran.err;
    EXPECT_EQ(read_xlsx(c.file + "/05_03_2024.xlsx").sheets.at(0).rows,
              header_then({records[0], records[2]}));
  }
  EXPECT_FALSE(fs::exists("data_log")) << "nothing written in the current folder";
  EXPECT_FALSE(fs::exists(kDatabase)) << "no database made in the current folder";

  // A station folder without records: the error names the file it tried, and makes nothing.
  fs::remove_all("xdg/meridal-station");
  const Ran missing = run_export({}, {"XDG_DATA_HOME=" + cwd + "/xdg"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.err.find(cwd + "/xdg/meridal-station/Mydatabase1.db"), std::string::npos)
      << missing.err;
  EXPECT_FALSE(fs::exists("xdg/meridal-station"));
}

struct FailureCase {
  const char* name;
  // Runs after the records are stored and before the command starts.
  std::function<void()> arrange;
  Args args;
  std::vector<std::string> mentioned;  // all in the message
};

class ExportCommandFailureTest : public ExportCommandTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ExportCommandFailureTest, ExitsTwoNamingTheFileAndTheErrorAndWritesNothing) {
  const FailureCase& c = GetParam();
  // Storing comes first because arrange may overwrite the database with plain text, after which no
  // record could be inserted.
  store(kDatabase, records);
  c.arrange();
  // Some cases put something named data_log in place themselves, be it a file or a folder, so the
  // check after the run compares with this and does not demand absence.
  const bool had_folder = fs::exists("data_log");

  const Ran ran = run_export(c.args);
  EXPECT_EQ(ran.exit_code, 2);
  EXPECT_EQ(fs::exists("data_log"), had_folder) << "a folder made for no file";
  for (const std::string& part : c.mentioned)
    EXPECT_NE(ran.err.find(part), std::string::npos) << "no \"" << part << "\" in: " << ran.err;
  EXPECT_FALSE(fs::exists("missing.db")) << "a missing database is never created";
  // Asks for a regular file because one case puts a folder of that very name there.
  EXPECT_FALSE(fs::is_regular_file("data_log/05_03_2024.xlsx"));
  // The one entry allowed is the folder a case arranged; a half-written file under another name
  // would show up here.
  for (const std::string& name : folder_entries("data_log"))
    EXPECT_EQ(name, "05_03_2024.xlsx") << "left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportCommandFailureTest,
    ::testing::Values(
        FailureCase{"MissingDatabase",
                    [] {},
                    {"--db", "missing.db", "--date", "05-03-2024"},
                    {"missing.db", "unable to open database file", "05_03_2024.xlsx"}},
        FailureCase{"CorruptDatabase",
                    [] {
                      std::ofstream(kDatabase, std::ios::trunc)
                          << "this is not a database file at all, not even close";
                    },
                    {"--date", "05-03-2024"},
                    {kDatabase, "file is not a database"}},
        FailureCase{"FolderNameTakenByAFile",
                    [] { std::ofstream("data_log") << "in the way"; },
                    {"--date", "05-03-2024"},
                    {"data_log"}},
        FailureCase{"FileNameTakenByAFolder",
                    [] { fs::create_directories("data_log/05_03_2024.xlsx"); },
                    {"--date", "05-03-2024"},
                    {"data_log/05_03_2024.xlsx"}},
        FailureCase{"NotADay", [] {}, {"--date", "31-02-2024"}, {"31-02-2024", "--help"}},
        FailureCase{
            "DateAndAll", [] {}, {"--all", "--date", "05-03-2024"}, {"--date and --all", "--help"}},
        FailureCase{"NotTheWindowsPattern", [] {}, {"--date", "5-3-2024"}, {"dd-mm-yyyy"}},
        FailureCase{"UnknownOption", [] {}, {"--bogus"}, {"bogus", "--help"}},
        FailureCase{"StrayArgument", [] {}, {"05-03-2024"}, {"05-03-2024", "--help"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Presses a new History window's button for the date, accepting the boxes it shows, until
// the first one.
void press_in_history(const QDate& date, const char* text) {
  // Remembered so that the new History window can be told from one that was open before.
  const QWidgetList before = QApplication::topLevelWidgets();
  SiteStatusLine no_site;  // no site configured: the window shows no line
  OffUiThreadCalls store_calls;
  open_history_window(kDatabase, no_site, store_calls);
  QWidget* window = nullptr;
  for (QWidget* candidate : QApplication::topLevelWidgets())
    if (!before.contains(candidate) && candidate->windowTitle() == "History") window = candidate;
  // Leaves this helper but not the calling test, which goes on to its own check for the file.
  ASSERT_NE(window, nullptr);
  window->findChild<QDateEdit*>()->setDate(date);
  QTimer answer;
  bool answered = false;
  // Polls from a timer because a modal box may run its own event loop inside click(), and code
  // after the click would not be reached until the box is gone.
  QObject::connect(&answer, &QTimer::timeout, [&answered] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->accept();
      answered = true;
    }
  });
  answer.start(2);
  // Compares the whole text, so "Export" does not press "Export All" as well.
  for (QPushButton* button : window->findChildren<QPushButton*>())
    if (button->text() == text) button->click();
  // The export runs off the UI thread and always ends with a box.
  EXPECT_TRUE(pump_until([&] { return answered; }, 20'000));
  // Carries out pending deleteLater() calls while no_site and store_calls still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct SameFileCase {
  const char* button;
  Args args;
  QDate picked;  // Export All names the file after the picked date, the command after today
};

class ExportCommandSameFileTest : public ExportCommandTest,
                                  public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(ExportCommandSameFileTest, WritesTheFileTheHistoryWindowWrites) {
  const SameFileCase& c = GetParam();
  // The window runs inside this process and needs the application object; the command runs as a
  // child and does not.
  qt_app();
  store(kDatabase, records);
  const std::string name = file_name_of(c.picked.toString("dd-MM-yyyy").toStdString());
  const std::string file = "data_log/" + name;

  press_in_history(c.picked, c.button);
  ASSERT_TRUE(fs::is_regular_file(file));
  // Both write the same path, so the window's folder is moved aside first. Otherwise the command's
  // file could not be told from the window's.
  fs::rename("data_log", "window_log");
  const Ran ran = run_export(c.args);
  ASSERT_EQ(ran.exit_code, 0) << ran.err;

  const Workbook from_window = read_xlsx("window_log/" + name);
  const Workbook from_command = read_xlsx(file);
  ASSERT_EQ(from_command.sheets.size(), from_window.sheets.size());
  for (std::size_t i = 0; i < from_window.sheets.size(); ++i) {
    EXPECT_EQ(from_command.sheets[i].name, from_window.sheets[i].name);
    EXPECT_EQ(from_command.sheets[i].rows, from_window.sheets[i].rows);
    EXPECT_EQ(from_command.sheets[i].non_text_cells, from_window.sheets[i].non_text_cells);
    EXPECT_EQ(from_command.sheets[i].has_column_widths, from_window.sheets[i].has_column_widths);
  }
  // An .xlsx file is a zip archive, and -Z1 prints the names of its members one to a line. Equal
  // output means the same parts in the same order.
  EXPECT_EQ(run_unzip("-Z1 " + file), run_unzip("-Z1 window_log/" + name));
  // The picked date gives a header and two records, three rows, so two empty sheets cannot pass as
  // equal.
  EXPECT_GT(from_window.sheets.at(0).rows.size(), 2u) << "compared more than a header";
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, ExportCommandSameFileTest,
    ::testing::Values(SameFileCase{"Export", {"--date", "05-03-2024"}, QDate(2024, 3, 5)},
                      SameFileCase{"Export All", {"--all"}, QDate::currentDate()}),
    [](const ::testing::TestParamInfo<SameFileCase>& info) {
      return std::string(info.param.args[0] == "--all" ? "All" : "Date");
    });

// A large export on a terminal redraws one progress line and ends it; off a terminal the
// same export writes nothing beside the file.
TEST_F(ExportCommandTest, ALargeExportShowsOneProgressLineOnlyOnATerminal) {
  // Not a round thousand, so the closing line has to show the exact total.
  constexpr int kRecords = 50'001;
  store_many(kDatabase, kRecords, "05-03-2024");
  const Args args{"--date", "05-03-2024"};

  PtyPair terminal;
  // O_NOCTTY keeps this terminal from becoming the test process's controlling terminal.
  const int slave = open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  FILE* out = std::tmpfile();
  const pid_t pid = start_export(args, fileno(out), slave);
  // The child has its own copy by now; closing this one leaves the child as the holder of that
  // end.
  close(slave);
  std::string shown;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // Reading goes on while the child runs, since a terminal buffers little and a child with nobody
  // reading would block in its write. waitpid() with WNOHANG returns 0 as long as the child is
  // running.
  while (waitpid(pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
    shown += terminal.receive_for(std::chrono::milliseconds(100));
  // Fetches what was written between the last read and the child's end.
  shown += terminal.receive_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_EQ(read_all(out).find("Writing"), std::string::npos) << "progress goes to stderr";
  std::fclose(out);

  // Ends in a bare newline, so the terminal must pass output on unchanged, without turning \n into
  // \r\n.
  const std::string last = "\rWriting data_log/05_03_2024.xlsx: 50001 of 50001 records\n";
  // Guards the subtraction below, which would wrap around if less text than this had arrived.
  ASSERT_GE(shown.size(), last.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last);
  EXPECT_NE(shown.find("\rWriting data_log/05_03_2024.xlsx: 1000 of 50001 records"),
            std::string::npos);
  // The redraws start with \r and stay on the line; the single newline is the one that closes it.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 1) << "one line, redrawn";

  // Removed so that the rows counted below come from the second run.
  fs::remove_all("data_log");
  const Ran quiet = run_export(args);
  EXPECT_EQ(quiet.exit_code, 0);
  EXPECT_EQ(quiet.err, "");
  // One more than the records, for the header.
  EXPECT_EQ(read_xlsx("data_log/05_03_2024.xlsx").sheets.at(0).rows.size(),
            static_cast<std::size_t>(kRecords) + 1);
}

}  // namespace
