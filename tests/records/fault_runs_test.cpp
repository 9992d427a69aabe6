// What goes wrong at a real station, run against the real reader, store and dashboard: the
// device unplugged and plugged back again and again, the database locked by another program,
// the database file swapped for something else, the disk full during an export. Each run
// checks what the operator sees and that nothing reported as saved is lost.

#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDateEdit>
#include <QFont>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_link/reader/reader.h"
#include "history/ui/history_window.h"
#include "records/records_test_support.h"
#include "records/reading_spool.h"
#include "shell/station_window.h"
#include "shell/widget_screen.h"
#include "support/listed_rows.h"
#include "support/pty_pair.h"
#include "support/small_disk.h"

extern char** environ;

namespace {

using namespace records_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kReadRequest("\x55\xAA\x05\x01\x05", 5);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string reading_line(const std::string& temperature) {
  return "T body 1 " + temperature + " weak 0\r\n";
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<QMessageBox*> visible_notices() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
  return boxes;
}

// A station with its dashboard over a fresh file, and a device on a pty that can be
// unplugged and plugged in again.
class FaultRuns : public DashboardFixture {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pump_until([&] { return !parts.reader.running(); }));
    build_dashboard();
  }

  void TearDown() override {
    device.reset();
    EXPECT_TRUE(pump_until([&] { return !parts.reader.running(); }));
    QCoreApplication::processEvents();
    for (QMessageBox* box : visible_notices()) box->close();
    EXPECT_TRUE(pump_until([&] { return parts.spool.count() == 0; }, 30000))
        << "readings left waiting for the next test";
  }

  // A device appears and OK is pressed for it: the station asks for its settings.
  void plug_in() {
    device = std::make_unique<PtyPair>();
    parts.reader.start(device->slave_path());
    ASSERT_EQ(device->receive(kReadRequest.size(), 3s), kReadRequest);
  }

  // Sends one reading and waits for its row.
  void read(const std::string& temperature) {
    const int before = model().rowCount();
    device->send(reading_line(temperature));
    ASSERT_TRUE(pump_until([&] { return model().rowCount() == before + 1; }, 10000))
        << "no row for " << temperature;
  }

  IndicatorState indicator_c() {
    return parts.dashboard.indicator_states[static_cast<int>(Indicator::C)];
  }

  void expect_saved_rows_in_the_file_once() {
    EXPECT_EQ(listed_rows::compare_with_file(model(), all_stored()), "");
  }

  std::unique_ptr<PtyPair> device;
};

TEST_F(FaultRuns, TheDeviceUnpluggedAndPluggedBackAHundredTimes) {
  constexpr int kCycles = 100;
  std::vector<double> connect_ms, red_ms;
  const auto started = Clock::now();
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(cycle);
    const auto pressed = Clock::now();
    ASSERT_NO_FATAL_FAILURE(plug_in());
    connect_ms.push_back(seconds_since(pressed) * 1000);
    ASSERT_NO_FATAL_FAILURE(read("36.5"));
    ASSERT_EQ(indicator_c(), IndicatorState::Yellow);
    ASSERT_NO_FATAL_FAILURE(read("38.2"));
    if (cycle == kCycles - 1) break;
    // The last reading goes out just before the plug is pulled: handled or lost, never
    // shown as saved without its record.
    device->send(reading_line("35.1"));
    const auto pulled = Clock::now();
    device->close_master();
    ASSERT_TRUE(pump_until([this] {
      return !parts.reader.running() && indicator_c() == IndicatorState::Red;
    })) << "the operator does not see the unplugged device";
    red_ms.push_back(seconds_since(pulled) * 1000);
  }
  const double total_s = seconds_since(started);

  EXPECT_TRUE(parts.reader.running());
  EXPECT_EQ(indicator_c(), IndicatorState::Yellow);
  const int rows = model().rowCount();
  EXPECT_GE(rows, 2 * kCycles);
  EXPECT_LE(rows, 3 * kCycles - 1);
  EXPECT_TRUE(pump_until([&] { return all_rows_saved(); }, 30000));
  expect_saved_rows_in_the_file_once();

  // The reader of the last cycle still reads.
  ASSERT_NO_FATAL_FAILURE(read("37.5"));
  EXPECT_TRUE(pump_until([&] { return model().row_at(0).saved; }));

  std::sort(connect_ms.begin(), connect_ms.end());
  std::sort(red_ms.begin(), red_ms.end());
  std::cout << "unplug/replug: " << kCycles << " cycles in " << total_s << " s; rows " << rows
            << " (of " << 3 * kCycles - 1 << " readings sent, " << 3 * kCycles - 1 - rows
            << " in flight when the plug was pulled were lost)"
            << ", all saved and in the file once\n"
            << "  OK to read request: median " << connect_ms[connect_ms.size() / 2] << " ms, max "
            << connect_ms.back() << " ms; unplug to indicator C red: median "
            << red_ms[red_ms.size() / 2] << " ms, max " << red_ms.back() << " ms\n";
}

// Another program that holds the file's exclusive lock: the sqlite3 shell inside
// BEGIN EXCLUSIVE until release(). The shell ends, and the lock goes, if the test dies.
class LockHolder {
 public:
  explicit LockHolder(const std::string& file) {
    // A socket rather than a pipe for its input: a write after it died fails instead of
    // raising SIGPIPE.
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
      throw std::runtime_error("socketpair failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    std::string program = "sqlite3", path = file;
    char* argv[] = {program.data(), path.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, "sqlite3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    input_ = fds[1];
    if (spawned != 0) {
      ::close(input_);
      throw std::runtime_error("cannot run sqlite3: " + std::string(strerror(spawned)));
    }
    // Its own wait, in case it meets the station's brief locks on the way in.
    if (!say(".timeout 5000\nBEGIN EXCLUSIVE;\n")) throw std::runtime_error("sqlite3 ended");
  }
  ~LockHolder() { release(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Ends the transaction and the shell; its exit code (1 when COMMIT could not be sent).
  int release() {
    if (pid_ < 0) return exit_code_;
    const bool committed = say("COMMIT;\n");
    ::close(input_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!committed && exit_code_ == 0) exit_code_ = 1;
    return exit_code_;
  }

  // Whether a connection of this process finds the file locked.
  static bool locked(const std::string& file) {
    sqlite3* probe = nullptr;
    sqlite3_open_v2(file.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr);
    const int rc =
        sqlite3_exec(probe, "SELECT count(*) FROM device_data", nullptr, nullptr, nullptr);
    sqlite3_close(probe);
    return rc == SQLITE_BUSY;
  }

 private:
  bool say(const std::string& text) {
    return ::send(input_, text.data(), text.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(text.size());
  }

  pid_t pid_ = -1;
  int input_ = -1;
  int exit_code_ = -1;
};

TEST_F(FaultRuns,
       ReadingsEvery400msWhileAnotherProgramLocksTheDatabaseForTenSecondsAreAllSavedInOrder) {
  constexpr auto kLocked = 10s;
  constexpr auto kSendEvery = 400ms;
  constexpr auto kSendUntil = 13s;
  constexpr auto kRunFor = 15s;
  ASSERT_NO_FATAL_FAILURE(plug_in());
  ASSERT_NO_FATAL_FAILURE(read("35.0"));
  ASSERT_TRUE(pump_until([&] { return model().row_at(0).saved; }));

  // Each reading has its own temperature, so its row tells which one it was.
  const auto temperature_of = [](int k) {
    return QString::number(35.0 + 0.1 * k, 'f', 1).toStdString();
  };
  struct Reading {
    double sent_s = -1, listed_s = -1;
    bool saved = false;
    std::string error;
  };
  std::map<std::string, Reading> readings;  // by the row's TEMP text

  LockHolder holder(kFile);
  ASSERT_TRUE(pump_until([] { return LockHolder::locked(kFile); })) << "the lock was not taken";
  const auto locked_at = Clock::now();
  double released_s = -1, notice_s = -1;
  QString notice_text;  // as first shown, under the lock
  int sent = 0, seen = model().rowCount();
  auto next_send = locked_at;
  ASSERT_TRUE(pump_until(
      [&] {
        const auto now = Clock::now();
        if (released_s < 0 && now - locked_at >= kLocked) {
          EXPECT_EQ(holder.release(), 0);
          released_s = seconds_since(locked_at);
        }
        if (now >= next_send && now - locked_at < kSendUntil) {
          const std::string temperature = temperature_of(++sent);
          readings[temperature + "°C"].sent_s = seconds_since(locked_at);
          device->send(reading_line(temperature));
          next_send += kSendEvery;
        }
        if (notice_s < 0 && !visible_notices().empty()) {
          notice_s = seconds_since(locked_at);
          notice_text = visible_notices()[0]->text();
        }
        for (; seen < model().rowCount(); ++seen) {
          const TableRow& row = model().row_at(0);
          Reading& reading = readings[row.stored.record.temp];
          reading.listed_s = seconds_since(locked_at);
          reading.saved = row.saved;
          // Once the notice is up, the rows still waiting say why, as they should.
          if (notice_s < 0) reading.error = row.save_error;
        }
        return now - locked_at >= kRunFor;
      },
      30000));

  EXPECT_TRUE(parts.reader.running());
  EXPECT_NE(indicator_c(), IndicatorState::Red);
  std::cout << "database locked for " << released_s << " s by the sqlite3 shell; readings every "
            << kSendEvery.count() << " ms:\n";
  for (int k = 1; k <= sent; ++k) {
    const Reading& r = readings[temperature_of(k) + "°C"];
    std::cout << "  reading " << k << " sent at " << r.sent_s << " s, listed at " << r.listed_s
              << " s\n";
    SCOPED_TRACE(k);
    // None is lost to the discard, and none is told as not saved when it is safe.
    EXPECT_GE(r.listed_s, 0.0);
    EXPECT_EQ(r.error, "");
  }

  // The writer could not move them while the lock was held, and said so once.
  const auto notices = visible_notices();
  ASSERT_EQ(notices.size(), 1u);
  const QString& text = notice_text;
  EXPECT_TRUE(text.contains(QString::fromStdString(kFile))) << text.toStdString();
  EXPECT_TRUE(text.contains("database is locked")) << text.toStdString();
  EXPECT_LT(notice_s, released_s);
  std::cout << "  notice shown at " << notice_s << " s: " << text.toStdString() << "\n";
  // Once the lock goes, every one is in the file, in order, once.
  EXPECT_TRUE(pump_until([&] { return all_rows_saved(); }, 30000));
  expect_saved_rows_in_the_file_once();
  std::vector<std::string> temps;
  for (const StoredRecord& r : all_stored()) temps.push_back(r.record.temp);
  std::vector<std::string> sent_temps = {"35.0°C"};
  for (int k = 1; k <= sent; ++k) sent_temps.push_back(temperature_of(k) + "°C");
  EXPECT_EQ(temps, sent_temps);
  EXPECT_TRUE(notices[0]->text().startsWith("All readings that waited are now saved in"))
      << notices[0]->text().toStdString();
}

TEST_F(FaultRuns, ThreeReadingsWhileAnotherProgramHoldsTheLockFor12sAreSavedOnceInOrder) {
  ASSERT_NO_FATAL_FAILURE(plug_in());
  ASSERT_NO_FATAL_FAILURE(read("35.0"));
  // Moved first, so the lock seen below is the other program's, not the writer's.
  ASSERT_TRUE(pump_until([&] { return model().row_at(0).saved; }));
  LockHolder holder(kFile);
  ASSERT_TRUE(pump_until([] { return LockHolder::locked(kFile); })) << "the lock was not taken";
  const auto locked_at = Clock::now();
  for (const char* temperature : {"35.1", "35.2", "35.3"}) {
    ASSERT_NO_FATAL_FAILURE(read(temperature));
    EXPECT_FALSE(model().row_at(0).saved) << temperature;
  }
  ASSERT_LT(seconds_since(locked_at), 12.0) << "a reading came in after the lock went";
  ASSERT_TRUE(pump_until([&] { return seconds_since(locked_at) >= 12.0; }, 15000));
  EXPECT_EQ(holder.release(), 0);

  // The retry saves them without a further reading; their marks clear.
  ASSERT_TRUE(pump_until([&] { return all_rows_saved(); }, 30000));
  std::vector<std::string> temps;
  for (const StoredRecord& r : all_stored()) temps.push_back(r.record.temp);
  EXPECT_EQ(temps, (std::vector<std::string>{"35.0°C", "35.1°C", "35.2°C", "35.3°C"}));
  expect_saved_rows_in_the_file_once();
  EXPECT_EQ(parts.spool.count(), 0u);
}

struct Replacement {
  const char* name;
  std::function<void(const std::string& path)> write;
  const char* error;  // the engine's error the operator is shown
};

class DatabaseReplaced : public FaultRuns, public ::testing::WithParamInterface<Replacement> {};

TEST_P(DatabaseReplaced, ReadingsAreMarkedNotSavedUntilAGoodFileIsBack) {
  const Replacement& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(plug_in());
  ASSERT_NO_FATAL_FAILURE(read("36.5"));
  ASSERT_TRUE(pump_until([&] { return model().row_at(0).saved; }));

  // While the station runs, the file is swapped for something else.
  fs::rename(kFile, "good.db");
  c.write(kFile);
  const std::string replacement = file_bytes(kFile);
  for (const char* temperature : {"38.2", "35.1"}) {
    ASSERT_NO_FATAL_FAILURE(read(temperature));
    EXPECT_FALSE(model().row_at(0).saved) << temperature;
  }
  // Safe in the spool; the writer cannot move them, and the rows say why.
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(pump_until([&] { return model().row_at(row).save_error == c.error; }));
    EXPECT_FALSE(model().row_at(row).saved);
    EXPECT_TRUE(model().data(model().index(row, 0), Qt::FontRole).value<QFont>().strikeOut());
  }
  EXPECT_EQ(model().row_at(0).stored.record.temp, "35.1°C");
  EXPECT_TRUE(pump_until([] { return !visible_notices().empty(); }));
  const auto notices = visible_notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_TRUE(notices[0]->text().contains(QString::fromStdString(kFile)));
  EXPECT_TRUE(notices[0]->text().contains(c.error)) << notices[0]->text().toStdString();
  EXPECT_EQ(file_bytes(kFile), replacement) << "the station wrote into a file not its own";

  // The good file is put back: the next reading is saved, after the two that waited.
  fs::rename("good.db", kFile);
  ASSERT_NO_FATAL_FAILURE(read("37.5"));
  EXPECT_TRUE(pump_until([&] { return model().row_at(0).saved; }));
  EXPECT_TRUE(parts.reader.running());
  EXPECT_EQ(model().rowCount(), 4);
  EXPECT_TRUE(pump_until([&] { return all_rows_saved(); }));
  std::vector<std::string> temps;
  for (const StoredRecord& r : all_stored()) temps.push_back(r.record.temp);
  EXPECT_EQ(temps, (std::vector<std::string>{"36.5°C", "38.2°C", "35.1°C", "37.5°C"}));
  expect_saved_rows_in_the_file_once();
}

INSTANTIATE_TEST_SUITE_P(
    Files, DatabaseReplaced,
    ::testing::Values(Replacement{"Text",
                                  [](const std::string& path) {
                                    std::ofstream out(path, std::ios::binary);
                                    for (int i = 0; i < 200; ++i)
                                      out << "this is no database, line " << i << "\n";
                                  },
                                  "file is not a database"},
                      Replacement{"Empty", [](const std::string& path) { std::ofstream{path}; },
                                  "no such table: device_data"},
                      Replacement{"OtherDatabase",
                                  [](const std::string& path) {
                                    sqlite3* other = nullptr;
                                    sqlite3_open(path.c_str(), &other);
                                    sqlite3_exec(other, "CREATE TABLE other(x text)", nullptr,
                                                 nullptr, nullptr);
                                    sqlite3_close(other);
                                  },
                                  "no such table: device_data"}),
    [](const ::testing::TestParamInfo<Replacement>& info) { return std::string(info.param.name); });

TEST(DiskFull, AnExportThatDoesNotFitSaysWhatFailedAndLeavesNoFile) {
  qt_app();
  TempWorkDir outer;
  SmallDisk disk(outer.path() / "station", "256k");
  if (!disk.error().empty()) GTEST_SKIP() << disk.error();
  WorkingFolder station(outer.path() / "station");
  create_database(kFile);
  long records = 0;
  // Records enough that their spreadsheet cannot fit beside them.
  while (fs::file_size(kFile) < 160 * 1024) {
    const std::string n = std::to_string(records++);
    insert_record(kFile, Record{"E" + n, "Person " + n, "+49 170 555 " + n, "36.5°C", "NORMAL",
                                "12:00:00", "05-03-2024"});
  }
  const long free_before = disk.free_bytes();

  MessageBoxCatcher boxes;
  SiteStatusLine no_site;  // no site configured: the window shows no line
  OffUiThreadCalls store_calls;
  open_history_window(kFile, no_site, store_calls);
  QPointer<QWidget> window;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "History" && w->isVisible()) window = w;
  ASSERT_TRUE(window);
  window->findChild<QDateEdit*>()->setDate(QDate(2024, 3, 5));
  QPushButton* export_button = nullptr;
  for (QPushButton* b : window->findChildren<QPushButton*>())
    if (b->text() == "Export") export_button = b;
  ASSERT_TRUE(export_button);
  const auto pressed = Clock::now();
  export_button->click();
  // The export runs off the UI thread; its outcome comes as a box.
  ASSERT_TRUE(pump_until([&] { return !boxes.shown.empty(); }, 20'000));
  const double export_s = seconds_since(pressed);

  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].title, "Info");
  EXPECT_NE(boxes.shown[0].text.find("data_log/05_03_2024.xlsx"), std::string::npos)
      << boxes.shown[0].text;
  EXPECT_NE(boxes.shown[0].text.find("failed"), std::string::npos) << boxes.shown[0].text;
  ASSERT_FALSE(window.isNull()) << "the History window closed as if it had worked";
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(fs::is_directory("data_log"));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("data_log"))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  EXPECT_EQ(static_cast<long>(listed_rows::records_in(kFile).size()), records);
  EXPECT_NE(boxes.shown[0].text.find("the disk is full"), std::string::npos);
  // The space the failed export took is given back, so readings can be saved again.
  EXPECT_GE(disk.free_bytes(), free_before);
  EXPECT_NO_THROW(
      insert_record(kFile, Record{"E", "N", "C", "36.5°C", "NORMAL", "12:00:01", "05-03-2024"}));
  std::cout << "disk full: " << records << " records (" << fs::file_size(kFile) / 1024
            << " KiB) on a 256 KiB tmpfs with " << free_before / 1024
            << " KiB free; the export failed after " << export_s * 1000 << " ms with \""
            << boxes.shown[0].text << "\"; data_log left empty; free afterwards "
            << disk.free_bytes() / 1024 << " KiB\n";
  window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
