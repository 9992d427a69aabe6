#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "records/reading_spool.h"
#include "records/records_test_support.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "shell/station.h"
#include "support/lock_holder.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace {

// The status is the exit code, or 128 plus the signal's number when a signal ended the process.
struct Outcome {
  int status;
  std::string output;
};

// Runs the station in the working folder; it is stopped after a short while if it starts.
Outcome run_station() {
  const std::string command =
      std::string("QT_QPA_PLATFORM=offscreen timeout -s KILL 3 ") + STATION_PATH + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

TEST(StartUp, AMissingIconStopsBeforeTheDatabaseIsTouched) {
  TempWorkDir dir;
  dir.add_pictures();
  std::filesystem::remove("Logo1.ico");
  const Outcome outcome = run_station();
  EXPECT_NE(outcome.status, 0);
  // A station stopped by the time limit also has a non-zero status, 137, so the check above would
  // not notice that it had started.
  EXPECT_NE(outcome.status, 128 + SIGKILL) << "it kept running";
  EXPECT_NE(outcome.output.find("Logo1.ico"), std::string::npos) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists("Mydatabase1.db"));
}

TEST(StartUp, AnUnreadableBackgroundStopsAfterTheDatabaseIsCreated) {
  TempWorkDir dir;
  dir.add_pictures();
  // The file is still there but holds no image, so only decoding it can fail. The temporary stream
  // closes at the end of the statement, before the station starts.
  std::ofstream("fullF1.jpg", std::ios::trunc) << "not a picture";
  const Outcome outcome = run_station();
  EXPECT_NE(outcome.status, 0);
  EXPECT_NE(outcome.status, 128 + SIGKILL) << "it kept running";
  EXPECT_NE(outcome.output.find("fullF1.jpg"), std::string::npos) << outcome.output;
  EXPECT_TRUE(std::filesystem::exists("Mydatabase1.db"));
}

// What it makes holds health data, so only its user may read it, whatever the umask it was
// started with; files there before keep their modes.
TEST(StartUp, WithItsPicturesTheStationCreatesTheDatabaseAndRuns) {
  namespace fs = std::filesystem;
  TempWorkDir dir;
  dir.add_pictures();
  for (const char* picture : {"Logo1.ico", "fullF1.jpg"}) fs::permissions(picture, fs::perms(0644));
  // The child inherits this umask. Under 022, files created with the usual 0666 would become 0644
  // and folders 0755, so the modes expected below come about only if the station narrows them
  // itself.
  const mode_t umask_before = umask(022);
  const Outcome outcome = run_station();
  umask(umask_before);
  EXPECT_EQ(outcome.status, 128 + SIGKILL) << outcome.output;  // still running when stopped
  std::size_t rows = 0;
  all_records("Mydatabase1.db", [&](const StoredRecord&) { ++rows; });
  EXPECT_EQ(rows, 0u);

  std::vector<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    // Turns "./logs/station.log" into "logs/station.log", the form the comparisons use.
    const std::string name = entry.path().lexically_normal().string();
    const fs::perms mode = entry.symlink_status().permissions();
    if (name == "Logo1.ico" || name == "fullF1.jpg") {
      EXPECT_EQ(mode, fs::perms(0644)) << name << " there before lost its mode";
      continue;
    }
    made.push_back(name);
    EXPECT_EQ(mode, entry.is_directory() ? fs::perms(0700) : fs::perms(0600)) << name;
  }
  // The loop would also pass over a folder with nothing new in it; these two names show that it
  // had something to check.
  EXPECT_NE(std::find(made.begin(), made.end(), "Mydatabase1.db"), made.end());
  EXPECT_NE(std::find(made.begin(), made.end(), "logs/station.log"), made.end());
}

TEST(StartUp, WhatAnExportCutShortLeftInDataLogIsRemoved) {
  namespace fs = std::filesystem;
  TempWorkDir dir;
  dir.add_pictures();
  const pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  const std::string ended = std::to_string(child);
  fs::create_directory("data_log");
  const std::string workbook = "data_log/.04_03_2024.xlsx.tmp-" + ended + "-3";
  const std::string scratch = "data_log/.meridal-scratch.tmp-" + ended + "-2";
  std::ofstream(workbook) << "half a workbook";
  fs::create_directory(scratch);
  std::ofstream("data_log/04_03_2024.xlsx") << "an export";
  const Outcome outcome = run_station();
  EXPECT_EQ(outcome.status, 128 + SIGKILL) << outcome.output;  // still running when stopped
  EXPECT_FALSE(fs::exists(workbook));
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_TRUE(fs::exists("data_log/04_03_2024.xlsx")) << "a finished export stays";
}

// In this process: what the operator sees over a database file that cannot be read.
TEST(StartUp, AFileThatIsNoDatabaseGivesOneMessageAndAnEmptyTable) {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  const std::string junk = "garbage that is no database at all, long enough for the header";
  std::ofstream("Mydatabase1.db") << junk;

  // In place before the station exists, so that a box from as early as start_up is caught.
  records_test::MessageBoxCatcher boxes;

  Station station;
  ASSERT_EQ(station.start_up(), 0);
  StationWindow* window = &station.window();
  window->show();
  pump_until([&] { return !boxes.shown.empty(); }, 3000);
  // This condition is never true, so the events run for the full 200 ms, which gives a second box
  // time to show before they are counted.
  pump_until([] { return false; }, 200);

  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Info") << boxes.shown[0].text;
  EXPECT_NE(boxes.shown[0].text.find("Mydatabase1.db"), std::string::npos);
  EXPECT_NE(boxes.shown[0].text.find("not a database"), std::string::npos);
  EXPECT_EQ(station.dashboard().model->rowCount(), 0);
  std::string kept;
  // The junk has no line break, so one getline reads all of it; the station must not have replaced
  // or repaired the file.
  std::getline(std::ifstream("Mydatabase1.db"), kept);
  EXPECT_EQ(kept, junk);

  EXPECT_EQ(window->windowTitle(), "Meridal");
  EXPECT_FALSE(window->windowIcon().isNull());
  const QList<QAction*> entries = window->menuBar()->actions().front()->menu()->actions();
  QStringList labels;
  for (QAction* entry : entries) labels << (entry->isSeparator() ? "-" : entry->text());
  EXPECT_EQ(labels.join(","), "COM,Device Configuration,Wifi Configuration,Export,Open Log,-,Exit");

  // A double-click on the heading or on the empty table opens the Update dialog.
  auto update_windows = [] {
    int open = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      open += w->isVisible() && w->windowTitle() == "Update";
    return open;
  };
  QTableView* table = station.dashboard().record_table;
  // In a Qt item view the viewport receives the mouse events, so the clicks go there and not to
  // the table or heading itself.
  QTest::mouseDClick(table->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
  EXPECT_EQ(update_windows(), 1);
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, QPoint(40, 60));
  EXPECT_EQ(update_windows(), 2);
  QTest::mouseDClick(table->viewport(), Qt::RightButton, {}, QPoint(40, 60));
  EXPECT_EQ(update_windows(), 2);
  // topLevelWidgets returns a list of its own, so deleting a dialog does not disturb the loop.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Update") delete w;
}

// Another program holds the file: the window runs at once, a line says what the listing
// waits for, and today's records come once the file is free.
TEST(StartUp, WhileAnotherProgramHoldsTheFileTheWindowRunsAndTodaysRecordsComeWhenItLetsGo) {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  create_database("Mydatabase1.db");
  insert_record("Mydatabase1.db",
                Record{"E1", "Ann", "555", "36.5°C", "NORMAL", "08:00:00", today_text()});
  LockHolder holder("Mydatabase1.db");
  ASSERT_TRUE(holder.holding());
  records_test::MessageBoxCatcher boxes;

  Station station;
  ASSERT_EQ(station.start_up(), 0);
  StationWindow* window = &station.window();
  window->show();
  const QLabel* line = station.dashboard().records_line;
  EXPECT_TRUE(
      pump_until([&] { return line->isVisible() && line->text().startsWith("Waiting"); }, 20'000))
      << line->text().toStdString();
  EXPECT_EQ(line->text(),
            "Waiting for Mydatabase1.db: another program holds it. Today's records are listed "
            "as soon as it lets go.");
  EXPECT_EQ(station.dashboard().model->rowCount(), 0);

  holder.release();
  ASSERT_TRUE(pump_until([&] { return station.dashboard().model->rowCount() == 1; }, 20'000));
  EXPECT_EQ(station.dashboard().model->row_at(0).stored.record.employee_id, "E1");
  EXPECT_FALSE(line->isVisible());
  pump_until([] { return false; }, 200);
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
}

// The last run left readings in the spool, and another program has the file open for writing
// at the start (it can still be read): today's records are listed at once, and once the file
// lets go the last run's reading of today joins them and the start box says they are saved.
TEST(StartUp, ReadingsOfTheLastRunSavedLateAreListedAndTheStartBoxSaysSo) {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  create_database("Mydatabase1.db");
  insert_record("Mydatabase1.db",
                Record{"E1", "Ann", "555", "36.5°C", "NORMAL", "08:00:00", today_text()});
  {
    ReadingSpool last_run;
    last_run.open("Mydatabase1.db");
    LockHolder held("Mydatabase1.db");  // so the spool takes them
    ASSERT_TRUE(held.holding());
    ASSERT_TRUE(
        last_run.store({"GUEST", "NAME", "CONTACT", "36.6°C", "NORMAL", "09:00:00", today_text()})
            .written);
    ASSERT_TRUE(
        last_run.store({"GUEST", "NAME", "CONTACT", "35.0°C", "LOW", "23:00:00", "01-02-2020"})
            .written);
  }
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open("Mydatabase1.db", &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  // The start box, read as it changes; the file is let go once it says what waits, and the
  // box is closed once it says they are saved.
  std::vector<std::string> said;
  bool closed = false;
  QTimer operator_;
  QObject::connect(&operator_, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    const std::string text = box->text().toStdString();
    if (said.empty() || said.back() != text) said.push_back(text);
    if (writer && text.find("NOT saved") != std::string::npos) {
      sqlite3_exec(writer, "COMMIT", nullptr, nullptr, nullptr);
      sqlite3_close(writer);
      writer = nullptr;
    }
    if (text.find("are now saved") != std::string::npos) {
      box->accept();
      closed = true;
    }
  });
  operator_.start(10);

  Station station;
  ASSERT_EQ(station.start_up(), 0);
  station.window().show();
  EXPECT_TRUE(pump_until([&] { return closed; }, 30'000));
  if (writer) sqlite3_close(writer);
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0],
            "2 reading(s) that could not be saved before the station was last closed are still "
            "NOT saved in Mydatabase1.db: database is locked\nThey are saved as soon as the "
            "file takes writes again.");
  EXPECT_EQ(said[1],
            "2 reading(s) that could not be saved before the station was last closed are now "
            "saved in Mydatabase1.db.");
  const RecordTableModel& table = *station.dashboard().model;
  ASSERT_EQ(table.rowCount(), 2) << "today's reading of the last run joins today's records";
  EXPECT_EQ(table.row_at(0).stored.record.employee_id, "E1");
  EXPECT_EQ(table.row_at(1).stored.record.temp, "36.6°C");
  EXPECT_TRUE(table.row_at(1).saved);
  std::vector<std::string> stored;
  all_records("Mydatabase1.db", [&](const StoredRecord& r) { stored.push_back(r.record.temp); });
  EXPECT_EQ(stored, (std::vector<std::string>{"36.5°C", "36.6°C", "35.0°C"}));
  EXPECT_EQ(station.spool().count(), 0u);
}

// The database cannot be made at the start (here a folder stands where its journal goes):
// the start box says so, and the station makes it once it can, with no restart.
TEST(StartUp, ADatabaseTheStartCouldNotMakeIsMadeOnceItCan) {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  std::filesystem::create_directory("Mydatabase1.db-journal");
  records_test::MessageBoxCatcher boxes;
  Station station;
  ASSERT_EQ(station.start_up(), 0);
  station.window().show();
  ASSERT_TRUE(pump_until([&] { return !boxes.shown.empty(); }, 20'000));
  const std::string said = boxes.shown.front().text;
  EXPECT_NE(said.find("Cannot create the database file Mydatabase1.db"), std::string::npos) << said;
  EXPECT_NE(said.find("saved into it as soon as it can be made"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists("Mydatabase1.db"));

  std::filesystem::remove("Mydatabase1.db-journal");
  EXPECT_TRUE(pump_until(
      [] {
        try {
          return !rowid_bounds("Mydatabase1.db");  // the table is there, empty
        } catch (const StoreError&) {
          return false;
        }
      },
      20'000));
}

}  // namespace
