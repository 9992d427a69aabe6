// The whole station as an operator uses it: the real start-up, main window, Settings menu and
// dialogs, offscreen, against the device simulator on a port linked under /dev (as root), so
// that the COM dialog lists it like a real serial port.
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTableView>
#include <QWindow>
#include <QtTest/QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "device_link/ui/com_dialog.h"
#include "device_link/protocol.h"
#include "device_link/reader/reader.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/device_settings_test_support.h"
#include "device_settings/ui/wifi_dialog.h"
#include "history/history_test_support.h"
#include "records/records_test_support.h"
#include "records/store.h"
#include "shell/ending_signals.h"
#include "shell/ui/dashboard.h"
#include "shell/station.h"
#include "shell/station_window.h"
#include "support/com_through_dialog.h"
#include "support/qt_app.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace std::string_literals;
using com_test::click_at;
using com_test::connect_through_com_dialog;
using com_test::double_click_at;
using com_test::press;
using com_test::settings_entry;
using com_test::type_into;
using device_settings_test::find_widget;
using device_settings_test::newest_window;
using records_test::identity;
using records_test::identity_of;
using records_test::kPlaceholders;
using records_test::MessageBoxCatcher;
using records_test::Shown;

constexpr int kTimeoutMs = 10'000;
const std::string kReadRequest = "\x55\xAA\x05\x01\x05"s;
const std::string kMac = "24:6F:28:AB:CD:EF";

// A port name that the COM dialog's candidates (/dev/tty[A-Za-z]*) take in, one per process.
std::string linked_port_name() { return "/dev/ttySIMe" + std::to_string(getpid()); }

// Linking a port under /dev takes root; an ordinary user's run skips these tests.
class LinkedPortTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "linking the device's port under /dev needs root";
  }
};

// Chooses the Settings entry; the window it opened with this title.
QWidget* open_from_menu(QMainWindow* window, const QString& entry, const QString& title) {
  const QWidgetList before = QApplication::topLevelWidgets();
  if (QAction* action = settings_entry(window, entry)) action->trigger();
  return newest_window(title, before);
}

std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<StoredRecord> stored_records() {
  std::vector<StoredRecord> found;
  all_records("Mydatabase1.db", [&](const StoredRecord& r) { found.push_back(r); });
  return found;
}

// A device that, once the station has asked for its settings, sends its MAC and a reading in
// each band, half a second apart (the station drops what arrives while it stores a reading),
// and from then on an empty line every 50 ms, so that queued commands go out promptly. It
// answers the station's commands throughout.
void write_device_script(const std::string& path, const std::vector<std::string>& temperatures) {
  std::ofstream script(path);
  script << "wait " << kReadRequest.size() << "\n";
  script << "send MAC" << kMac << "\\r\\n\n";
  for (std::size_t i = 0; i < temperatures.size(); ++i)
    script << "sleep 500\nsend T body " << i + 1 << " " << temperatures[i] << " weak 0\\r\\n\n";
  for (int i = 0; i < 1200; ++i) script << "sleep 50\nsend \\n\n";
}

// The readings the device sends, oldest first: as sent, shown and stored in Celsius.
struct Band {
  std::string temperature;
  std::string status;
  ValueTile tile;
  std::string background;  // of its row
  std::string foreground;
};

const std::vector<Band> kReadings = {
    {"35.4", "LOW", ValueTile::Low, "#ff7ff4", ""},
    {"36.6", "NORMAL", ValueTile::Normal, "#58ff42", ""},
    {"37.6", "SLIGHT", ValueTile::Slight, "#fffc00", ""},
    {"38.4", "HIGH", ValueTile::High, "#ff0000", "#ffffff"},
};

QString tile_text(const Dashboard& board, ValueTile tile) {
  return board.value_tiles[int(tile)]->text();
}

QString cell(const Dashboard& board, int row, int column, int role = Qt::DisplayRole) {
  const QVariant value = board.model->index(row, column).data(role);
  if (role == Qt::DisplayRole) return value.toString();
  return value.isValid() ? value.value<QBrush>().color().name() : QString();
}

// One operator's day at the door. The station starts once for the suite (closing its window
// ends the process) and each scene goes on from where the previous one left it, so a scene
// whose predecessor failed is skipped rather than reported again.
class AnOperatorsDay : public LinkedPortTest {
 protected:
  enum class Reached {
    Nothing,
    Started,
    Connected,
    ReadingsStored,
    IdentityFilled,
    DeviceWritten,
    WifiSet,
    Exported,
    CommandsChecked
  };

  // What the scenes share: the folder, the window, the device and what the readings stored.
  struct Session {
    TempWorkDir dir;
    MessageBoxCatcher boxes;  // every box the session shows
    std::unique_ptr<Station> station = std::make_unique<Station>();
    StationWindow* window = nullptr;  // the station's
    std::unique_ptr<SimProcess> device;
    std::string record_path;
    std::vector<StoredRecord> stored;  // the file once the readings are in
    Reached reached = Reached::Nothing;
  };

  static constexpr std::size_t kSeeded = 3;  // two of today's records and one of another day
  static constexpr int kListedBefore = 2;
  static int reading_count() { return static_cast<int>(kReadings.size()); }

  static void SetUpTestSuite() { qt_app(); }
  static void TearDownTestSuite() {
    if (session_) session_->device.reset();
    session_.reset();
  }

  void SetUp() override {
    LinkedPortTest::SetUp();
    if (IsSkipped()) return;
    if (!session_) session_ = std::make_unique<Session>();
  }

  // Skips the scene unless the scenes before it got as far as `needed`.
  bool reached(Reached needed) const { return session_->reached >= needed; }
  void mark(Reached now) const {
    if (!HasFailure()) session_->reached = now;
  }

  Session& session() const { return *session_; }
  Dashboard& board() const { return session_->station->dashboard(); }

 private:
  static inline std::unique_ptr<Session> session_;
};

#define REQUIRE_SCENE(stage) \
  if (!reached(stage)) GTEST_SKIP() << "needs the scenes before it, which failed or did not run"

TEST_F(AnOperatorsDay, StartUpListsTodaysEarlierRecords) {
  session().dir.add_pictures();
  const std::string today = today_text();
  create_database("Mydatabase1.db");
  insert_record("Mydatabase1.db", {"E7", "Kim", "123", "36.9°C", "NORMAL", "07:30:00", today});
  insert_record("Mydatabase1.db", {"E8", "Lee", "456", "35.0°C", "LOW", "08:00:00", "01-02-2020"});
  insert_record("Mydatabase1.db", {"E9", "Max", "789", "37.5°C", "SLIGHT", "08:15:00", today});

  // Start-up, as the program's entry point runs it.
  ASSERT_EQ(session().station->start_up(), 0);
  session().window = &session().station->window();
  session().window->show();
  ASSERT_TRUE(pump_until([this] { return board().model->rowCount() == kListedBefore; }))
      << "today's earlier records are listed";
  EXPECT_EQ(tile_text(board(), ValueTile::TotalReading), "0");
  mark(Reached::Started);
}

TEST_F(AnOperatorsDay, ConnectingShowsTheDevicesSettingsAndMac) {
  REQUIRE_SCENE(Reached::Started);
  std::vector<std::string> temperatures;
  for (const Band& band : kReadings) temperatures.push_back(band.temperature);
  write_device_script("device.script", temperatures);
  session().record_path = (session().dir.path() / "received.bin").string();
  const std::string port = linked_port_name();
  session().device = std::make_unique<SimProcess>(
      std::vector<std::string>{"--link", port, "--script", "device.script", "--record",
                               session().record_path, "--networks", "Office,Guest,Workshop"});

  ASSERT_TRUE(connect_through_com_dialog(*session().station, port));
  EXPECT_TRUE(pump_until(
      [this] { return board().macshow1->text() == QString::fromStdString(kMac); }, kTimeoutMs));
  EXPECT_EQ(board().tempshow->text(), "Temperature-(°C)");
  mark(Reached::Connected);
}

TEST_F(AnOperatorsDay, ReadingsInEachBandAreClassifiedShownCountedStoredAndListedOnTop) {
  REQUIRE_SCENE(Reached::Connected);
  const std::string today = today_text();
  const int readings = reading_count();
  ASSERT_TRUE(pump_until(
      [&] {
        if (board().model->rowCount() != kListedBefore + readings ||
            tile_text(board(), ValueTile::TotalPerson) != QString::number(readings))
          return false;
        for (int row = 0; row < readings; ++row)
          if (!board().model->row_at(row).saved) return false;  // not moved yet
        return true;
      },
      kTimeoutMs))
      << "rows listed: " << board().model->rowCount();
  const std::vector<StoredRecord> stored = stored_records();
  ASSERT_EQ(stored.size(), kSeeded + kReadings.size());
  for (int i = 0; i < readings; ++i) {
    const Band& band = kReadings[static_cast<std::size_t>(i)];
    SCOPED_TRACE(band.status);
    const int row = readings - 1 - i;  // newest on top
    const StoredRecord& in_file = stored[kSeeded + static_cast<std::size_t>(i)];
    EXPECT_EQ(identity_of(in_file.record), kPlaceholders);
    EXPECT_EQ(in_file.record.temp, band.temperature + "°C");
    EXPECT_EQ(in_file.record.status, band.status);
    EXPECT_EQ(in_file.record.date, today);
    EXPECT_EQ(board().model->row_at(row).stored, in_file);
    EXPECT_EQ(cell(board(), row, 3).toStdString(), band.temperature + "°C");
    EXPECT_EQ(cell(board(), row, 4).toStdString(), band.status);
    EXPECT_EQ(cell(board(), row, 5).toStdString(), in_file.record.time);
    EXPECT_EQ(cell(board(), row, 0, Qt::BackgroundRole).toStdString(), band.background);
    EXPECT_EQ(cell(board(), row, 6, Qt::ForegroundRole).toStdString(), band.foreground);
    EXPECT_EQ(tile_text(board(), band.tile), "1");
  }
  for (int row = readings; row < kListedBefore + readings; ++row) {
    EXPECT_EQ(cell(board(), row, 0, Qt::BackgroundRole), "") << "earlier rows carry no colour";
    EXPECT_EQ(board().model->row_at(row).stored.record.date, today);
  }
  EXPECT_EQ(cell(board(), readings, 0), "E7");
  EXPECT_EQ(tile_text(board(), ValueTile::TotalReading), QString::number(readings));
  EXPECT_EQ(board().tempshow1->text(), "38.4");
  EXPECT_EQ(board().tempshow1->palette().color(QPalette::WindowText), QColor("#ff0000"));
  EXPECT_EQ(board().indicator_states[int(Indicator::C)], IndicatorState::Yellow);
  EXPECT_EQ(board().indicator_states[int(Indicator::D)], IndicatorState::Blue);
  session().stored = stored;
  mark(Reached::ReadingsStored);
}

TEST_F(AnOperatorsDay, DoubleClickingARowFillsInTheIdentityOfThatRecordOnly) {
  REQUIRE_SCENE(Reached::ReadingsStored);
  const std::vector<StoredRecord>& stored = session().stored;
  const int normal_row = reading_count() - 2;
  QTableView* table = board().record_table;
  const QRect row_rect = table->visualRect(board().model->index(normal_row, 1));
  ASSERT_TRUE(table->viewport()->rect().contains(row_rect.center()));
  const QWidgetList before_update = QApplication::topLevelWidgets();
  double_click_at(table->viewport(), row_rect.center());
  QPointer<QWidget> update = newest_window("Update", before_update);
  ASSERT_TRUE(update);
  const QList<QLineEdit*> entries = update->findChildren<QLineEdit*>();
  ASSERT_EQ(entries.size(), 3);
  type_into(entries[0], "E1024");
  type_into(entries[1], "Dana Whitfield");
  type_into(entries[2], "+1 555 0142");
  press(update, "Update");
  EXPECT_TRUE(pump_until([&] { return update.isNull(); })) << "the dialog closes";
  const Record dana = identity("E1024", "Dana Whitfield", "+1 555 0142");
  EXPECT_EQ(identity_of(board().model->row_at(normal_row).stored.record), dana);
  const std::vector<StoredRecord> after_update = stored_records();
  ASSERT_EQ(after_update.size(), stored.size());
  const std::int64_t target = board().model->row_at(normal_row).stored.rowid;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    Record expected = stored[i].record;
    if (stored[i].rowid == target) {
      expected.employee_id = dana.employee_id;
      expected.name = dana.name;
      expected.contact = dana.contact;
    }
    EXPECT_EQ(after_update[i], (StoredRecord{stored[i].rowid, expected}));
  }
  EXPECT_EQ(stored[kSeeded + 1].rowid, target) << "the NORMAL reading is the one updated";
  mark(Reached::IdentityFilled);
}

TEST_F(AnOperatorsDay, DeviceConfigurationReadsTheDeviceThenWritesUnitModeAndAlarm) {
  REQUIRE_SCENE(Reached::IdentityFilled);
  QWidget* config =
      open_from_menu(session().window, "Device Configuration", "Device configuration");
  ASSERT_TRUE(config);
  const DeviceConfigWidgets* settings =
      session().station->dialogs().device_configuration.current.get();
  const auto checked = [config] {
    QStringList ticked;
    for (auto* box : config->findChildren<QCheckBox*>())
      if (box->isChecked()) ticked << box->text();
    return ticked.join(",");
  };
  EXPECT_EQ(checked(), "");
  press(config, "Read Configuration");
  ASSERT_TRUE(pump_until([&] { return settings->read_status->text() == "Success"; }, kTimeoutMs));
  EXPECT_TRUE(pump_until([&] { return settings->alarm_entry->text() == "37.5"; }));
  EXPECT_EQ(checked(), "Celsius,Body");

  press(config, "clear");
  EXPECT_EQ(checked(), "");
  press(config, "Fahrenheit");
  press(config, "Surface");
  type_into(settings->alarm_entry, "38.5");
  press(config, "Write Configuration");
  ASSERT_TRUE(pump_until(
      [&] {
        return board().tempshow->text() == "Temperature-(°F)" &&
               settings->write_status->text() == "Success" &&
               settings->read_status->text() == "Success" &&
               settings->alarm_entry->text() == "38.5" && checked() == "Fahrenheit,Surface";
      },
      kTimeoutMs))
      << "write " << settings->write_status->text().toStdString() << ", read "
      << settings->read_status->text().toStdString() << ", alarm "
      << settings->alarm_entry->text().toStdString() << ", ticks " << checked().toStdString();
  EXPECT_EQ(session().station->state().device.read_mirror().log_unit, "°F");
  mark(Reached::DeviceWritten);
}

TEST_F(AnOperatorsDay, WifiIsScannedAndSetThenTheUploadUrl) {
  REQUIRE_SCENE(Reached::DeviceWritten);
  QWidget* wifi = open_from_menu(session().window, "Wifi Configuration", "Wifi configuration");
  ASSERT_TRUE(wifi);
  const WifiWidgets* net = session().station->dialogs().wifi.get();
  press(wifi, "Scan WiFi");
  EXPECT_EQ(net->wscr->toPlainText(), "wifi Scanning......\n");
  ASSERT_TRUE(pump_until([&] { return net->wscr->toPlainText().endsWith("Workshop -50dBm\n"); },
                         kTimeoutMs))
      << net->wscr->toPlainText().toStdString();
  EXPECT_EQ(net->wscr->toPlainText(),
            "wifi Scanning......\n3 networks found\n\n1 Office -38dBm\n2 Guest -44dBm\n"
            "3 Workshop -50dBm\n");
  type_into(net->ssid, "Office");
  type_into(net->pw, "s3cret,pw");
  EXPECT_NE(net->pw->displayText(), "s3cret,pw") << "the password is masked";
  press(wifi, "Set WiFi");
  ASSERT_TRUE(pump_until([&] { return net->wifi_status->text() == "Connected"; }, kTimeoutMs));
  EXPECT_EQ(board().indicator_states[int(Indicator::W)], IndicatorState::Yellow);
  type_into(net->url, "http://example.com/post?station=1");
  press(wifi, "Set URL");
  ASSERT_TRUE(pump_until([&] { return net->set_url_status->text() == "Success"; }, kTimeoutMs));
  mark(Reached::WifiSet);
}

TEST_F(AnOperatorsDay, HistoryListsTodaysRecordsAndExportsThemWithTheFilledInIdentity) {
  REQUIRE_SCENE(Reached::WifiSet);
  const std::string today = today_text();
  QPointer<QWidget> history = open_from_menu(session().window, "Export", "History");
  ASSERT_TRUE(history);
  press(history, "Search");
  auto* history_table = history->findChild<QTableView*>();
  ASSERT_TRUE(history_table);
  // Search reads off the UI thread.
  EXPECT_TRUE(pump_until([&] {
    return history_table->model()->rowCount() == kListedBefore + reading_count();
  })) << history_table->model()->rowCount();
  press(history, "Export");
  EXPECT_TRUE(pump_until([&] { return history.isNull(); })) << "the export closes the window";
  const Shown completed{"Info", " Export Completed \n Please check into the data_log folder"};
  EXPECT_EQ(session().boxes.shown, std::vector<Shown>{completed})
      << "the export's is the only box of the whole session";

  std::string file_date = today;
  std::replace(file_date.begin(), file_date.end(), '-', '_');
  const std::string exported = "data_log/" + file_date + ".xlsx";
  ASSERT_TRUE(std::filesystem::exists(exported)) << exported;
  const history_test::Workbook workbook = history_test::read_xlsx(exported);
  ASSERT_EQ(workbook.sheets.size(), 1u);
  std::vector<std::vector<std::string>> expected_rows{history_test::kHeaderRow};
  for (const StoredRecord& record : stored_records())
    if (record.record.date == today) expected_rows.push_back(history_test::fields(record.record));
  EXPECT_EQ(workbook.sheets[0].rows, expected_rows);
  EXPECT_EQ(std::count_if(expected_rows.begin(), expected_rows.end(),
                          [](const auto& row) { return row[0] == "E1024"; }),
            1)
      << "one exported row holds the filled-in identity";
  mark(Reached::Exported);
}

TEST_F(AnOperatorsDay, TheDeviceReceivedEveryCommandOfTheDayInOrder) {
  REQUIRE_SCENE(Reached::Exported);
  const std::string write_frame = "\x55\xAA\x09\x02\x01\x00\x81\x01\x8D"s;
  EXPECT_EQ(protocol::hex_text(file_bytes(session().record_path)),
            protocol::hex_text(kReadRequest + "RMRM" +                // connecting
                               kReadRequest + "RMRM" +                // Read Configuration
                               write_frame + kReadRequest + "RMRM" +  // Write Configuration
                               "WS" + "S:Office,P:s3cret,pw|" +
                               "URL:http://example.com/post?station=1|"));
  mark(Reached::CommandsChecked);
}

TEST_F(AnOperatorsDay, UnpluggingTheDeviceEndsTheReaderAndTurnsIndicatorCRed) {
  REQUIRE_SCENE(Reached::Connected);
  session().device.reset();
  EXPECT_TRUE(pump_until([this] { return !session().station->reader().running(); }, kTimeoutMs));
  EXPECT_TRUE(pump_until(
      [this] { return board().indicator_states[int(Indicator::C)] == IndicatorState::Red; }));
}

#undef REQUIRE_SCENE

// The tail of the program's entry point, in a child: the event loop runs until the station is
// closed, then the station shuts down in order and the process ends with its status.
[[noreturn]] void run_until_closed(Station& station) {
  QApplication::exec();
  const int status = station.shut_down();
  std::fflush(nullptr);
  std::_Exit(status);
}

// In a child process (the station ends the process it runs in): start the station, connect to
// a device that never answers, so the reader waits in its read, and end it as `ending` does.
void run_station_and_end_it(void (*ending)(StationWindow*)) {
  qt_app();
  TempWorkDir dir;
  dir.add_pictures();
  Station station;
  ASSERT_EQ(station.start_up(), 0);
  StationWindow* window = &station.window();
  window->show();
  const std::string record_path = (dir.path() / "received.bin").string();
  const std::string port = linked_port_name();
  SimProcess device({"--link", port, "--no-answer", "--record", record_path});
  ASSERT_TRUE(connect_through_com_dialog(station, port));
  ASSERT_EQ(wait_for_file_bytes(record_path, kReadRequest.size(), std::chrono::seconds(10)),
            kReadRequest);
  ASSERT_TRUE(station.reader().running());
  alarm(3);  // "at once": a shutdown that hangs is ended by SIGALRM, which fails the check
  QTimer::singleShot(0, [window, ending] { ending(window); });
  run_until_closed(station);
}

struct Ending {
  const char* name;
  void (*end)(StationWindow*);
};

void PrintTo(const Ending& ending, std::ostream* out) { *out << ending.name; }

class StationShutdown : public LinkedPortTest, public testing::WithParamInterface<Ending> {};

// The serial lock files of the ports these tests link; a stale one bars every other user.
std::vector<std::string> linked_port_lock_files() {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/run/lock", ignored))
    if (entry.path().filename().string().starts_with("LCK..ttySIMe"))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(StationShutdown, EndsTheProcessAtOnceWhileTheReaderWaitsForALine) {
  // A fresh process runs the test up to the statement, and the statement in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child cannot clean up after itself, so its working folder goes inside this one.
  TempWorkDir outer;
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string previous = tmpdir ? tmpdir : "";
  setenv("TMPDIR", outer.path().c_str(), 1);
  const std::vector<std::string> locks_before = linked_port_lock_files();
  EXPECT_EXIT(run_station_and_end_it(GetParam().end), testing::ExitedWithCode(0), "");
  EXPECT_EQ(linked_port_lock_files(), locks_before) << "the port was not released at exit";
  if (tmpdir)
    setenv("TMPDIR", previous.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

INSTANTIATE_TEST_SUITE_P(
    ExitAndCloseButton, StationShutdown,
    testing::Values(Ending{"Exit", [](StationWindow* w) { settings_entry(w, "Exit")->trigger(); }},
                    // The window system's close request, as the close button sends it.
                    Ending{"CloseButton", [](StationWindow* w) { w->windowHandle()->close(); }}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// The station ends the process it runs in, so the runs that end it go in child processes.
// A child runs the test from its start again; it finds the folder the test made for both in
// its environment.
constexpr const char* kSharedFolder = "STATION_TEST_SHARED_FOLDER";

class SharedFolder {
 public:
  SharedFolder() : previous_(std::filesystem::current_path()) {
    if (const char* made = std::getenv(kSharedFolder)) {
      path_ = made;
      return;
    }
    std::string name = (std::filesystem::temp_directory_path() / "station_run_XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    setenv(kSharedFolder, name.c_str(), 1);
    path_ = name;
  }
  // Only the test gets here: the child ends without unwinding.
  ~SharedFolder() {
    std::filesystem::current_path(previous_);
    unsetenv(kSharedFolder);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  SharedFolder(const SharedFolder&) = delete;
  SharedFolder& operator=(const SharedFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// The station started in the shared folder and connected to a device that sends these
// readings; true once each is listed.
bool start_station_and_read(Station& station, std::unique_ptr<SimProcess>& device,
                            const std::vector<std::string>& temperatures) {
  qt_app();
  if (station.start_up() != 0) return false;
  StationWindow* window = &station.window();
  window->show();
  write_device_script("device.script", temperatures);
  const std::string port = linked_port_name();
  device = std::make_unique<SimProcess>(
      std::vector<std::string>{"--link", port, "--script", "device.script"});
  if (!connect_through_com_dialog(station, port)) return false;
  return pump_until(
      [&] {
        return station.dashboard().model->rowCount() == static_cast<int>(temperatures.size());
      },
      kTimeoutMs);
}

std::vector<std::string> temps_of(const std::vector<StoredRecord>& records) {
  std::vector<std::string> temps;
  for (const StoredRecord& r : records) temps.push_back(r.record.temp);
  return temps;
}

const std::vector<std::string> kThreeReadings = {"35.1", "36.6", "37.6"};
const std::vector<std::string> kThreeStored = {"35.1°C", "36.6°C", "37.6°C"};

// How the station ends in the child, with readings waiting: Exit, SIGTERM (a shutdown or
// logout) or SIGKILL.
struct WaitingEnding {
  const char* name;
  int signal;  // 0 for Exit
};

// In the child: readings arrive while the file is something else, then the station ends.
void end_while_readings_wait(const std::filesystem::path& folder, int signal) {
  std::filesystem::current_path(folder);
  std::filesystem::copy_file(STATION_ASSETS_DIR "/Logo1.ico", "Logo1.ico");
  std::filesystem::copy_file(STATION_ASSETS_DIR "/fullF1.jpg", "fullF1.jpg");
  create_database("Mydatabase1.db");
  std::filesystem::rename("Mydatabase1.db", "good.db");
  std::ofstream("Mydatabase1.db") << std::string(600, 'x');
  qt_app();
  MessageBoxCatcher boxes;  // start-up says it cannot read today's records
  Station station;
  std::unique_ptr<SimProcess> device;
  if (!start_station_and_read(station, device, kThreeReadings)) return;  // exits 0 with no file
  for (int row = 0; row < 3; ++row)
    if (station.dashboard().model->row_at(row).saved) return;
  // Ended once every row shows its reading in the spool, no longer being saved.
  const auto all_written = [&station] {
    for (int row = 0; row < 3; ++row)
      if (!station.dashboard().model->row_at(row).written) return false;
    return true;
  };
  if (!pump_until(all_written, kTimeoutMs)) return;
  if (signal == 0) {
    QTimer::singleShot(0, [&station] { settings_entry(&station.window(), "Exit")->trigger(); });
  } else {
    end_on_signals([&station](const std::string& name) { station.close(name + " received"); });
    kill(getpid(), signal);
  }
  run_until_closed(station);
}

class StationRestart : public LinkedPortTest, public testing::WithParamInterface<WaitingEnding> {};

TEST_P(StationRestart, ReadingsWaitingAtTheEndAreSavedFirstAtTheNextStartInOrderOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SharedFolder folder;
  const int signal = GetParam().signal;
  if (signal == SIGKILL)
    EXPECT_EXIT(end_while_readings_wait(folder.path(), signal), testing::KilledBySignal(SIGKILL),
                "");
  else
    EXPECT_EXIT(end_while_readings_wait(folder.path(), signal), testing::ExitedWithCode(0), "");

  std::filesystem::current_path(folder.path());
  ASSERT_TRUE(std::filesystem::exists("Mydatabase1.db.spool")) << "the readings were not kept";
  // The good file back, the station starts again.
  std::filesystem::rename("good.db", "Mydatabase1.db");
  qt_app();
  MessageBoxCatcher boxes;
  Station station;
  ASSERT_EQ(station.start_up(), 0);
  station.window().show();
  EXPECT_TRUE(pump_until([&] { return !boxes.shown.empty(); }, kTimeoutMs));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].text,
            "3 reading(s) that could not be saved before the station was last closed are now "
            "saved in Mydatabase1.db.");
  EXPECT_EQ(temps_of(stored_records()), kThreeStored);
  // Today's: listed at start-up in store order, saved.
  ASSERT_EQ(station.dashboard().model->rowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    EXPECT_TRUE(station.dashboard().model->row_at(row).saved);
    EXPECT_EQ(station.dashboard().model->row_at(row).stored.record.temp, kThreeStored[row]);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, StationRestart,
                         testing::Values(WaitingEnding{"Exit", 0},
                                         WaitingEnding{"SIGTERM", SIGTERM},
                                         WaitingEnding{"SIGKILL", SIGKILL}),
                         [](const testing::TestParamInfo<WaitingEnding>& info) {
                           return std::string(info.param.name);
                         });

// In the child: the readings are listed as saved, and the station is killed at once.
void kill_right_after_saving(const std::filesystem::path& folder) {
  std::filesystem::current_path(folder);
  std::filesystem::copy_file(STATION_ASSETS_DIR "/Logo1.ico", "Logo1.ico");
  std::filesystem::copy_file(STATION_ASSETS_DIR "/fullF1.jpg", "fullF1.jpg");
  Station station;
  std::unique_ptr<SimProcess> device;
  if (!start_station_and_read(station, device, kThreeReadings)) return;
  const auto all_saved = [&station] {
    for (int row = 0; row < 3; ++row)
      if (!station.dashboard().model->row_at(row).saved) return false;
    return true;
  };
  if (!pump_until(all_saved, kTimeoutMs)) return;
  kill(getpid(), SIGKILL);
}

TEST(StationKilled, RightAfterReadingsAreListedAsSavedTheyAreAllInAnIntactFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SharedFolder folder;
  EXPECT_EXIT(kill_right_after_saving(folder.path()), testing::KilledBySignal(SIGKILL), "");

  std::filesystem::current_path(folder.path());
  EXPECT_EQ(temps_of(stored_records()), kThreeStored);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open("Mydatabase1.db", &db), SQLITE_OK);
  std::string verdict;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) += values[0] ? values[0] : "";
        return 0;
      },
      &verdict, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(verdict, "ok");
}

}  // namespace
