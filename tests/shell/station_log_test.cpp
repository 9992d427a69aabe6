// The station log at a working station: what a short run leaves in it and what it never holds,
// a flood of garbage from the device, a log that cannot be written, and the last line at Exit.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "common/diagnostics.h"
#include "device_link/reader/reader.h"
#include "device_settings/device_settings_test_support.h"
#include "device_settings/ui/wifi_dialog.h"
#include "history/ui/history_window.h"
#include "records/records_test_support.h"
#include "records/store.h"
#include "records/ui/update_dialog.h"
#include "shell/ui/dashboard.h"
#include "shell/station.h"
#include "support/pty_pair.h"
#include "support/qt_app.h"
#include "support/sim_process.h"
#include "support/station_log_files.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace station_log_files;
using device_settings_test::find_widget;
using device_settings_test::newest_window;

// The upper limit in milliseconds for most waits here. A wait that reaches it makes its test fail.
constexpr int kTimeoutMs = 10'000;
// The tests let the device side send nothing until these five bytes have come from the reader, so
// no reading goes out before the reader is on the port.
const std::string kReadRequest("\x55\xAA\x05\x01\x05", 5);

// Does nothing when the window has no button with this text; the test then fails at the wait or
// check that follows the press.
void press(QWidget* window, const QString& text) {
  if (auto* button = find_widget<QAbstractButton>(window, text)) button->click();
}

// Counts the rows in the database file itself, not those in the dashboard's model, so it shows
// that a reading was really stored.
std::size_t stored_count() {
  std::size_t rows = 0;
  all_records("Mydatabase1.db", [&](const StoredRecord&) { ++rows; });
  return rows;
}

// Each text in a line of its own, in this order; the texts not found, else "".
std::string missing_in_order(const std::vector<std::string>& lines,
                             const std::vector<std::string>& texts) {
  // The first line not yet used up by a text. With lines a, b, c and texts b, a, c: b is found at
  // 1 and moves this to 2, a is not found from there and is reported, and c is still found at 2.
  std::size_t at = 0;
  std::string missing;
  for (const std::string& text : texts) {
    std::size_t found = at;
    while (found < lines.size() && lines[found].find(text) == std::string::npos) ++found;
    // A missing text leaves the position where it was, so one absence does not make the texts
    // after it look missing too.
    if (found == lines.size())
      missing += "\"" + text + "\" ";
    else
      at = found + 1;
  }
  return missing;
}

// Holds the working folder and the station for each test. The log is not opened here, because the
// tests differ in whether opening it should work.
class StationLogRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { qt_app(); }
  void TearDown() override {
    close_station_log();
    // The test's local device is gone by now, which lets the reader run out. The station owns that
    // reader, so it is destroyed only after the wait.
    EXPECT_TRUE(pump_until([&] { return !station->reader().running(); }, kTimeoutMs));
    station.reset();
    device_settings_test::close_all_windows();
  }

  // The station as its entry point starts it, with today's empty table.
  void start_station() {
    dir.add_pictures();
    station = std::make_unique<Station>();
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(station->start_up(), 0);
    station->window().show();
  }

  void start_reader_on(const std::string& port) { station->reader().start(port); }

  // Declared before the station and so destroyed after it: the folder outlasts whatever the
  // station still has open in it.
  TempWorkDir dir;
  std::unique_ptr<Station> station;
};

// Connect, readings, Wi-Fi with its password, an identity, an export, unplug.
TEST_F(StationLogRun, AShortRunLeavesItsEventsInOrderAndNoPasswordOrIdentity) {
  ASSERT_TRUE(open_station_log());
  records_test::MessageBoxCatcher boxes;
  ASSERT_NO_FATAL_FAILURE(start_station());
  {
    std::ofstream script("device.script");
    script << "wait " << kReadRequest.size() << "\nsend MAC24:6F:28:AB:CD:EF\\r\\n\n";
    for (const char* temperature : {"35.4", "36.6", "38.4"})
      script << "sleep 500\nsend T body 1 " << temperature << " weak 0\\r\\n\n";
    for (int i = 0; i < 1200; ++i) script << "sleep 50\nsend \\n\n";
  }
  auto device = std::make_unique<SimProcess>(std::vector<std::string>{"--script", "device.script"});
  const std::string port = device->port();
  start_reader_on(port);
  ASSERT_TRUE(pump_until([&] { return station->dashboard().model->rowCount() == 3; }, kTimeoutMs));

  const std::string password = "s3cret,pw";
  QWidgetList before = QApplication::topLevelWidgets();
  open_wifi_configuration(nullptr, station->state().device, station->dialogs().wifi);
  const WifiWidgets* net = station->dialogs().wifi.get();
  ASSERT_TRUE(net);
  net->ssid->setText("Office");
  net->pw->setText(QString::fromStdString(password));
  press(station->dialogs().wifi.window(), "Set WiFi");
  ASSERT_TRUE(pump_until([&] { return net->wifi_status->text() == "Connected"; }, kTimeoutMs));

  const std::vector<std::string> identity = {"E1024", "Dana Whitfield", "+1 555 0142"};
  QTableView* table = station->dashboard().record_table;
  table->setCurrentIndex(station->dashboard().model->index(1, 0));
  before = QApplication::topLevelWidgets();
  open_update_window(station->state().database_path, false, station->dashboard(),
                     station->store_calls());
  QPointer<QWidget> update = newest_window("Update", before);
  ASSERT_TRUE(update);
  const QList<QLineEdit*> entries = update->findChildren<QLineEdit*>();
  ASSERT_EQ(entries.size(), 3);
  for (int i = 0; i < 3; ++i) entries[i]->setText(QString::fromStdString(identity[i]));
  press(update, "Update");
  ASSERT_TRUE(pump_until([&] { return update.isNull(); }));

  before = QApplication::topLevelWidgets();
  open_history_window(station->state().database_path, station->site_line(), station->store_calls());
  QPointer<QWidget> history_window = newest_window("History", before);
  ASSERT_TRUE(history_window);
  press(history_window, "Export");
  ASSERT_TRUE(pump_until([&] { return history_window.isNull(); }, kTimeoutMs));

  device.reset();  // unplugged
  ASSERT_TRUE(pump_until([&] { return !station->reader().running(); }, kTimeoutMs));
  close_station_log();

  const std::vector<std::string> lines = all_lines();
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, kLineShape)) << line;
  std::string export_file = today_text();
  std::replace(export_file.begin(), export_file.end(), '-', '_');
  const std::string counts = "[store] body reading; band counts since start-up: ";
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_search(
      lines[0], std::regex(R"(info \[start-up\] station \d+\.\d+\.\d+ starting in )")))
      << lines[0];
  EXPECT_EQ(missing_in_order(
                lines, {" starting in " + fs::current_path().string(),
                        "info [start-up] database Mydatabase1.db created",
                        "info [link] opened " + port, counts + "LOW 1, NORMAL 0, SLIGHT 0, HIGH 0",
                        counts + "LOW 1, NORMAL 1, SLIGHT 0, HIGH 0",
                        counts + "LOW 1, NORMAL 1, SLIGHT 0, HIGH 1",
                        "info [export] exported 3 records to data_log/" + export_file + ".xlsx in ",
                        "error [link] serial failure on " + port}),
            "");
  std::vector<std::string> never = identity;
  for (const char* text : {"s3cret", "S:Office", "P:", "35.4", "36.6", "38.4"})
    never.push_back(text);
  for (const std::string& line : lines) {
    std::smatch parts;
    if (!std::regex_match(line, parts, kLineShape)) continue;
    const std::string text_part = parts[4];  // a timestamp may well hold "35.4"
    for (const std::string& text : never)
      EXPECT_EQ(text_part.find(text), std::string::npos) << "\"" << text << "\" in " << line;
  }
}

// A million lines the station cannot use: a few over-long ones among invalid frames.
TEST_F(StationLogRun, AFloodOfGarbageLeavesAFewLinesWithTheirCounts) {
  ASSERT_TRUE(open_station_log());
  ASSERT_NO_FATAL_FAILURE(start_station());
  PtyPair device;
  start_reader_on(device.slave_path());
  ASSERT_EQ(device.receive(kReadRequest.size(), 3s), kReadRequest);

  constexpr std::uint64_t kLines = 1'000'000;
  constexpr std::uint64_t kOverlong = 200;
  // The length is given because the frame holds zero bytes; without it the string would end after
  // the first four.
  const std::string invalid_frame("\x55\xAA\x06\x02\x00\x00\r\n", 8);  // checksum wrong
  const std::string overlong(70'000, 'x');
  std::string flood;
  // Room for 1,000,000 frames of 8 bytes and 200 lines of 70,001, about 22 MB, so the string does
  // not grow by copying.
  flood.reserve(kLines * invalid_frame.size() + kOverlong * (overlong.size() + 1));
  // Every 5,000th line, from 0 to 995,000, is an over-long one: 200 of them, with 999,800 invalid
  // frames between.
  for (std::uint64_t i = 0; i < kLines; ++i)
    flood += i % (kLines / kOverlong) == 0 ? overlong + "\n" : invalid_frame;
  const auto started = std::chrono::steady_clock::now();
  // Sent from a thread of its own, since a pty takes far less than the flood at once and this
  // thread has to keep the events going. The MAC line comes last, so seeing it on the dashboard
  // means everything before it was read.
  std::thread writer([&] { device.send(flood + "MACFF:FF:FF:FF:FF:FF\r\n"); });
  const bool through = pump_until(
      [&] { return station->dashboard().macshow1->text() == "FF:FF:FF:FF:FF:FF"; }, 300'000);
  // Joined before the ASSERT: returning with the thread still joinable would end the whole test
  // program.
  writer.join();
  ASSERT_TRUE(through) << "the reader did not get through the flood";
  // Kept as a fraction and cut to whole minutes for the limit below: a flood of 90 seconds gives
  // 1.5, so 3 lines are allowed for each kind.
  const double minutes =
      std::chrono::duration<double, std::ratio<60>>(std::chrono::steady_clock::now() - started)
          .count();
  close_station_log();

  EXPECT_LT(total_bytes(), 6u * 1024 * 1024);
  const std::vector<std::string> lines = all_lines();
  const std::string frames = "dropped a frame that failed its checks";
  const std::string long_lines = "dropped a line longer than 65536 bytes without a line end";
  // Few lines are written, yet the counts in them must add up to every single drop.
  EXPECT_EQ(counted(lines, frames), kLines - kOverlong);
  EXPECT_EQ(counted(lines, long_lines), kOverlong);
  // The first at once, then at most one a minute, and what waited when the log closed.
  const std::size_t most = 2 + static_cast<std::size_t>(minutes);
  EXPECT_LE(lines_about(lines, frames), most);
  EXPECT_LE(lines_about(lines, long_lines), most);
  EXPECT_LT(lines.size(), 30u);
  // Ends the device side, so that the reader stops within the wait in TearDown.
  device.close_master();
}

// A folder, disk or file the log cannot use. Null options: nothing is mounted.
struct Blocked {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything. It runs in the
  // test's working folder.
  void (*prepare)();
  const char* mount_data;
  unsigned long mount_flags;
  // What open_station_log must return. A full disk still lets the file be opened; only later
  // writes fail.
  bool opens;
};

// GoogleTest finds this by its name and prints the case's name instead of the bytes of the struct.
void PrintTo(const Blocked& blocked, std::ostream* out) { *out << blocked.name; }

void make_logs_folder() { fs::create_directory("logs"); }

const Blocked kBlocked[] = {
    {"AFileWhereTheFolderShouldBe", [] { std::ofstream("logs") << "not a folder"; }, nullptr, 0,
     false},
    {"AFolderWhereTheFileShouldBe", [] { fs::create_directories("logs/station.log"); }, nullptr, 0,
     false},
    {"AReadOnlyFolder", make_logs_folder, "size=64k", MS_RDONLY, false},
    {"AFullDisk", make_logs_folder, "size=8k", 0, true},
};

class UnwritableLog : public StationLogRun, public testing::WithParamInterface<Blocked> {
 protected:
  void TearDown() override {
    StationLogRun::TearDown();
    // Comes after the base has closed the log, and before the temporary folder is removed.
    // MNT_DETACH takes the mount away even if something still uses it.
    if (mounted) umount2((dir.path() / "logs").c_str(), MNT_DETACH);
  }
  bool mounted = false;
};

TEST_P(UnwritableLog, TheStationStartsSaysSoOnceAndStoresTheReading) {
  const Blocked& blocked = GetParam();
  blocked.prepare();
  if (blocked.mount_data) {
    if (mount("tmpfs", "logs", "tmpfs", blocked.mount_flags, blocked.mount_data) != 0)
      GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
    mounted = true;
  }
  // Capturing starts before the log is opened, as the message may come from opening or, on the
  // full disk, from a later write.
  testing::internal::CaptureStderr();
  EXPECT_EQ(open_station_log(), blocked.opens);
  ASSERT_NO_FATAL_FAILURE(start_station());
  PtyPair device;
  start_reader_on(device.slave_path());
  ASSERT_EQ(device.receive(kReadRequest.size(), 3s), kReadRequest);
  // Lines enough to fill a small disk.
  for (int i = 0; i < 500; ++i) log_info(Subsystem::Store, "filler " + std::string(100, '-'));
  device.send("T body 1 36.6 weak 0\r\n");
  EXPECT_TRUE(pump_until([&] { return station->dashboard().model->rowCount() == 1; }, kTimeoutMs));
  device.close_master();
  EXPECT_TRUE(pump_until([&] { return !station->reader().running(); }, kTimeoutMs));
  // Closed while stderr is still captured, so a message from the last writes would be counted too.
  close_station_log();
  const std::string said = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(pump_until([] { return stored_count() == 1u; }, kTimeoutMs));
  std::size_t told = 0;
  // Each search starts one past the last hit, so every message is counted. However many lines
  // fail, only one message may appear.
  for (std::size_t at = said.find("station: "); at != std::string::npos;
       at = said.find("station: ", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << said;
  EXPECT_NE(said.find(kStationLogPath), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(Blocked, UnwritableLog, testing::ValuesIn(kBlocked),
                         [](const auto& info) { return std::string(info.param.name); });

// In a child process, as Exit ends it: a station with its log open, lines just written.
void run_station_and_choose_exit() {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  open_station_log();
  Station station;
  if (station.start_up() != 0) std::_Exit(1);
  for (int i = 0; i < 1000; ++i)
    log_info(Subsystem::Store, "just before exit " + std::to_string(i));
  // The first at once, the second's summary due only a minute later: it waits at the exit.
  for (int i = 0; i < 2; ++i) log_counted(Level::Error, Subsystem::Store, "a repeated failure");
  station.close("Exit chosen");
  std::_Exit(station.shut_down());
}

TEST(StationLogAtExit, TheExitLineIsTheLastInTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempWorkDir outer;  // the child's working folder goes inside it
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string previous = tmpdir ? tmpdir : "";
  setenv("TMPDIR", outer.path().c_str(), 1);
  EXPECT_EXIT(run_station_and_choose_exit(), testing::ExitedWithCode(0), "");
  if (tmpdir)
    setenv("TMPDIR", previous.c_str(), 1);
  else
    unsetenv("TMPDIR");

  std::vector<fs::path> logs;
  for (const auto& entry : fs::recursive_directory_iterator(outer.path()))
    if (entry.path().filename() == "station.log") logs.push_back(entry.path());
  ASSERT_EQ(logs.size(), 1u);
  const std::vector<std::string> lines = lines_of(logs[0]);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.back().ends_with("info [start-up] exit: Exit chosen")) << lines.back();
  EXPECT_EQ(
      missing_in_order(lines, {"database Mydatabase1.db created", "just before exit 999",
                               "a repeated failure", "a repeated failure", "[start-up] exit"}),
      "")
      << "the summary waiting at the exit is written before the exit line";
}

}  // namespace
