// Both configuration dialogs against the device simulator over a pty: the buttons' commands
// reach the device byte for byte, and the device's answers show in the dialogs.
#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "device_link/reader/reader.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/wifi_dialog.h"
#include "device_settings_test_support.h"
#include "shell/ui/dashboard.h"
#include "shell/widget_screen.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

using namespace device_settings_test;
using namespace std::string_literals;

namespace {

constexpr int kTimeoutMs = 10'000;
// The same five bytes the dialog test expects as 55AA050105. kStartExchange is built from this
// string during static initialization, so the definition has to stay above it.
const std::string kReadRequest = "\x55\xAA\x05\x01\x05"s;
// What the station sends on connecting: the request, then the two RM after the report.
const std::string kStartExchange = kReadRequest + "RMRM";

// A device that sends an empty line every 50 ms, so that queued commands go out promptly,
// and otherwise only answers.
void write_heartbeat_script(const std::string& path) {
  // 1200 rounds of 50 ms last 60 seconds, which must outlast a whole test, not just one wait. The
  // doubled backslash writes a backslash and an n for the simulator to read; the last \n ends the
  // script line.
  std::ofstream script(path);
  for (int i = 0; i < 1200; ++i) script << "sleep 50\nsend \\n\n";
}

// Opens the file anew on each call, so a polling caller sees what the simulator has added since. A
// file that does not exist yet reads as empty.
std::string file_bytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

class DeviceSettingsEndToEnd : public testing::Test, protected WithStation {
 protected:
  void SetUp() override {
    qt_app();
    reset_windows();
    work_dir = std::make_unique<TempWorkDir>();
    work_dir->add_pictures();
    main_window = std::make_unique<QWidget>();
    parts.dashboard.build(main_window.get());
    write_heartbeat_script("heartbeat.txt");
    record_path = (work_dir->path() / "received.bin").string();
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--script", "heartbeat.txt", "--record", record_path, "--networks",
                                 "Office,Guest,Workshop", "--wrong-password", "bad"});
    parts.reader.start(sim->port());
    ASSERT_TRUE(pump_until([&] { return received() == kStartExchange && ticks()[0]; }, kTimeoutMs))
        << "start-up exchange: " << protocol::hex_text(received());
  }

  // The order matters. Ending the simulator takes the device away, which lets the reader finish;
  // only then may the windows go. The directory goes last, as it holds the record. main_window
  // lives on until the fixture is destroyed, after the reader has stopped.
  void TearDown() override {
    sim.reset();
    EXPECT_TRUE(pump_until([&] { return !parts.reader.running(); }, kTimeoutMs));
    reset_windows();
    work_dir.reset();
  }

  std::string received() const { return file_bytes(record_path); }

  std::unique_ptr<QWidget> main_window;
  // What the device received after the start-up exchange.
  std::string received_since_start() const { return received().substr(kStartExchange.size()); }
  // The station answers a report with RM after showing it, so the device may get the last
  // bytes a moment after the screen changed.
  testing::AssertionResult device_receives(const std::string& expected) const {
    // Compares everything since start-up, not just the tail, so an unexpected extra command also
    // ends in a timeout, with both byte strings printed in hex.
    if (pump_until([&] { return received_since_start() == expected; }, kTimeoutMs))
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << "received " << protocol::hex_text(received_since_start())
                                       << ", expected " << protocol::hex_text(expected);
  }

  // Opens a window with opening, given nullptr as its parent, and returns it.
  QWidget* open(const std::function<void(QWidget*)>& opening, const QString& title) {
    const QWidgetList before = QApplication::topLevelWidgets();
    opening(nullptr);
    return newest_window(title, before);
  }
  QWidget* open_device_configuration_window() {
    return open(
        [this](QWidget* parent) {
          open_device_configuration(parent, device(), device_configuration());
        },
        "Device configuration");
  }
  QWidget* open_wifi_window() {
    return open(
        [this](QWidget* parent) { open_wifi_configuration(parent, device(), wifi_window()); },
        "Wifi configuration");
  }
  static void press(QWidget* window, const char* text) {
    if (auto* button = find_widget<QPushButton>(window, text)) button->click();
  }

  std::unique_ptr<TempWorkDir> work_dir;
  std::string record_path;
  std::unique_ptr<SimProcess> sim;
};

// The report arrives before any dialog exists, so its ticks go into the shared state. Their order
// is Celsius, Fahrenheit, Surface, Body, Counter.
TEST_F(DeviceSettingsEndToEnd, ConnectingWithNoWindowOpenSetsMirrorTicksAndHeader) {
  const SettingsMirror mirror = read_mirror();
  EXPECT_EQ(mirror.unit, "00");
  EXPECT_EQ(mirror.mode, "01");
  EXPECT_EQ(mirror.unit_flag, 1);
  EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false, true, false}));
  EXPECT_EQ(parts.dashboard.tempshow->text(), "Temperature-(°C)");
}

TEST_F(DeviceSettingsEndToEnd, ReadConfigurationShowsTheDevicesSettings) {
  QWidget* window = open_device_configuration_window();
  ASSERT_NE(window, nullptr);
  // Opening has cleared the ticks of the start-up report, so those found after the read must come
  // from a new one.
  EXPECT_EQ(ticks(), std::vector<bool>(5, false));
  const DeviceConfigWidgets* widgets = device_config_window().get();

  press(window, "Read Configuration");
  // The checks below do not wait, so they rely on the alarm and the ticks being in place once the
  // status says Success.
  ASSERT_TRUE(pump_until([&] { return widgets->read_status->text() == "Success"; }, kTimeoutMs));
  EXPECT_EQ(widgets->alarm_entry->text(), "37.5");
  EXPECT_TRUE(find_widget<QCheckBox>(window, "Celsius")->isChecked());
  EXPECT_TRUE(find_widget<QCheckBox>(window, "Body")->isChecked());
  EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false, true, false}));
  EXPECT_TRUE(device_receives(kReadRequest + "RMRM"));
}

TEST_F(DeviceSettingsEndToEnd, WriteConfigurationIsAcknowledgedAndReadBack) {
  QWidget* window = open_device_configuration_window();
  ASSERT_NE(window, nullptr);
  const DeviceConfigWidgets* widgets = device_config_window().get();
  find_widget<QCheckBox>(window, "Fahrenheit")->click();
  find_widget<QCheckBox>(window, "Counter")->click();
  widgets->alarm_entry->setText("100.0");

  press(window, "Write Configuration");
  // Waits for the read status, although Write was pressed: the station follows the write with a
  // read request of its own, so this is the later of the two results.
  ASSERT_TRUE(pump_until([&] { return widgets->read_status->text() == "Success"; }, kTimeoutMs));
  EXPECT_EQ(widgets->write_status->text(), "Success");
  // The value must stand there once, not joined to the text typed before.
  EXPECT_EQ(widgets->alarm_entry->text(), "100.0");
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, false, false, true}));
  EXPECT_EQ(parts.dashboard.tempshow->text(), "Temperature-(°F)");
  // The flag and the logged unit change with the device's report; the click on Fahrenheit alone
  // would leave them at °C.
  EXPECT_EQ(read_mirror().unit_flag, 0);
  EXPECT_EQ(read_mirror().log_unit, "°F");
  // The alarm 100.0 is 1000 tenths, 0x03E8, sent as E8 03. Unit 01 and mode 02 before it are the
  // two boxes clicked above.
  EXPECT_TRUE(device_receives("\x55\xAA\x09\x02\x01\x02\xE8\x03\xF8"s + kReadRequest + "RMRM"));
}

TEST_F(DeviceSettingsEndToEnd, ScanWifiListsTheNetworks) {
  QWidget* window = open_wifi_window();
  ASSERT_NE(window, nullptr);
  const QPlainTextEdit* list = wifi_window().get()->wscr;

  press(window, "Scan WiFi");
  EXPECT_EQ(list->toPlainText(), "wifi Scanning......\n");
  ASSERT_TRUE(
      pump_until([&] { return list->toPlainText().endsWith("Workshop -50dBm\n"); }, kTimeoutMs))
      << list->toPlainText().toStdString();
  EXPECT_EQ(list->toPlainText(),
            "wifi Scanning......\n3 networks found\n\n1 Office -38dBm\n2 Guest -44dBm\n"
            "3 Workshop -50dBm\n");
  EXPECT_FALSE(reader_state().scan_listing_open);
  EXPECT_EQ(received_since_start(), "WS");
}

TEST_F(DeviceSettingsEndToEnd, SetWifiShowsWhetherTheDeviceConnected) {
  QWidget* window = open_wifi_window();
  ASSERT_NE(window, nullptr);
  const WifiWidgets* widgets = wifi_window().get();
  widgets->ssid->setText("Office");
  widgets->pw->setText("bad");
  press(window, "Set WiFi");
  ASSERT_TRUE(
      pump_until([&] { return widgets->wifi_status->text() == "Disconnected"; }, kTimeoutMs));
  EXPECT_EQ(parts.dashboard.indicator_states[int(Indicator::W)], IndicatorState::Red);

  widgets->pw->setText("secret");
  press(window, "Set WiFi");
  ASSERT_TRUE(pump_until([&] { return widgets->wifi_status->text() == "Connected"; }, kTimeoutMs));
  EXPECT_EQ(parts.dashboard.indicator_states[int(Indicator::W)], IndicatorState::Yellow);
  EXPECT_EQ(received_since_start(), "S:Office,P:bad|S:Office,P:secret|");
}

TEST_F(DeviceSettingsEndToEnd, SetUrlShowsTheDevicesAnswer) {
  QWidget* window = open_wifi_window();
  ASSERT_NE(window, nullptr);
  const WifiWidgets* widgets = wifi_window().get();
  widgets->url->setText("http://example.com/post");
  press(window, "Set URL");
  ASSERT_TRUE(pump_until([&] { return widgets->set_url_status->text() == "Success"; }, kTimeoutMs));
  // The text goes out unchanged between the prefix and the closing bar.
  EXPECT_EQ(received_since_start(), "URL:http://example.com/post|");
}

}  // namespace
