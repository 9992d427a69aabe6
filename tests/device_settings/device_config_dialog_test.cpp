// The Device configuration dialog: its layout, the selection rules, its three buttons and
// the current-window rules with several windows open.
#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include <optional>
#include <string>

#include "device_settings/ui/device_config_dialog.h"
#include "device_settings_test_support.h"
#include "device_link/reader/posted_screen.h"
#include "shell/widget_screen.h"

using namespace device_settings_test;

namespace {

using Ticks = std::vector<bool>;

// An empty unit means the rule makes no choice, so the caller keeps the code it already has.
struct UnitRuleCase {
  bool celsius;
  bool fahrenheit;
  std::optional<std::string> unit;
};

TEST(UnitSelectionRule, SelectsOnlyWhenExactlyOneBoxIsTicked) {
  const UnitRuleCase cases[] = {{true, false, "00"},
                                {false, true, "01"},
                                {false, false, std::nullopt},
                                {true, true, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(config_unit_selection1(c.celsius, c.fahrenheit), c.unit) << c.celsius << c.fahrenheit;
}

struct ModeRuleCase {
  bool surface;
  bool body;
  bool counter;
  std::optional<std::string> mode;
};

TEST(ModeSelectionRule, SelectsOnlyWhenExactlyOneBoxIsTicked) {
  const ModeRuleCase cases[] = {
      {true, false, false, "00"},        {false, true, false, "01"},
      {false, false, true, "02"},        {false, false, false, std::nullopt},
      {true, true, false, std::nullopt}, {true, false, true, std::nullopt},
      {false, true, true, std::nullopt}, {true, true, true, std::nullopt}};
  for (const auto& c : cases)
    EXPECT_EQ(config_mode_selection1(c.surface, c.body, c.counter), c.mode)
        << c.surface << c.body << c.counter;
}

class DeviceConfigDialogTest : public testing::Test, protected WithStation {
 protected:
  void SetUp() override {
    qt_app();
    reset_windows();
  }
  void TearDown() override { reset_windows(); }

  // Windows share one title, so the new one is told apart by listing the top-level widgets before
  // opening. The null parent makes the dialog a top-level window that such a list contains.
  QWidget* open_window() {
    const QWidgetList before = QApplication::topLevelWidgets();
    open_device_configuration(nullptr, device(), device_configuration());
    return newest_window("Device configuration", before);
  }

  // Sets both codes under one lock, so no other holder of mirror_mutex can see a new unit beside
  // an old mode. It ticks no box, which lets the write tests show where the codes in a frame come
  // from.
  void set_mirror_codes(const std::string& unit, const std::string& mode) {
    std::lock_guard lock(device().mirror_mutex);
    device().mirror.unit = unit;
    device().mirror.mode = mode;
  }

  // QCheckBox::click() toggles the box and emits the signals of an operator's click, unlike
  // setChecked(). A text that matches no box does nothing here, so a misspelt one shows up only in
  // a later expectation.
  static void click(QWidget* window, const char* text) {
    if (auto* box = find_widget<QCheckBox>(window, text)) box->click();
  }
  static void press(QWidget* window, const char* text) {
    if (auto* button = find_widget<QPushButton>(window, text)) button->click();
  }
};

TEST_F(DeviceConfigDialogTest, WindowHasItsTitleSizeAndWidgetsInPlace) {
  QWidget* window = open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->size(), QSize(250, 300));
  EXPECT_EQ(find_widget<QCheckBox>(window, "Celsius")->pos(), QPoint(25, 30));
  EXPECT_EQ(find_widget<QCheckBox>(window, "Counter")->pos(), QPoint(25, 150));
  EXPECT_EQ(find_widget<QLabel>(window, "Set Alarm Temperature")->pos(), QPoint(25, 180));
  EXPECT_EQ(find_widget<QPushButton>(window, "clear")->pos(), QPoint(168, 207));
  const DeviceConfigWidgets* widgets = device_config_window().get();
  EXPECT_EQ(widgets->alarm_entry->pos(), QPoint(25, 210));
  EXPECT_EQ(widgets->read_status->geometry(), QRect(168, 240, 80, 20));
  EXPECT_EQ(widgets->write_status->geometry(), QRect(168, 270, 80, 20));
  EXPECT_EQ(widgets->read_status->palette().color(QPalette::Window), QColor(Qt::white));

  window->resize(500, 600);
  // The place follows a fraction of the window size, not the rounded pixel doubled: twice 168
  // would be 336. A fraction of 0.67 fits both sizes, as 0.67 x 250 is 167.5, rounded to 168, and
  // 0.67 x 500 is 335.
  EXPECT_EQ(widgets->write_status->pos(), QPoint(335, 540));
}

TEST_F(DeviceConfigDialogTest, OpeningUnticksEveryBox) {
  // Ticked before any window is open: the tick state lives outside the dialog, and opening has to
  // clear it as well as the boxes.
  tick_states().set(Tick::Fahrenheit, true);
  QWidget* window = open_window();
  EXPECT_EQ(ticks(), Ticks(5, false));
  EXPECT_FALSE(find_widget<QCheckBox>(window, "Fahrenheit")->isChecked());
}

// The ticks go Celsius, both, Fahrenheit, none. The code changes at the first and third steps and
// is kept at the other two, so it reads "00", "00", "01", "01".
TEST_F(DeviceConfigDialogTest, UnitFollowsClicksOnlyWhileOneUnitBoxIsTicked) {
  QWidget* window = open_window();
  click(window, "Celsius");
  EXPECT_EQ(read_mirror().unit, "00");
  click(window, "Fahrenheit");
  EXPECT_EQ(read_mirror().unit, "00");
  click(window, "Celsius");
  EXPECT_EQ(read_mirror().unit, "01");
  click(window, "Fahrenheit");
  EXPECT_EQ(read_mirror().unit, "01");
  // A click changes only the code to be written. The flag and the logged unit still say °C,
  // although the code is now "01".
  EXPECT_EQ(read_mirror().unit_flag, 1);
  EXPECT_EQ(read_mirror().log_unit, "°C");
}

TEST_F(DeviceConfigDialogTest, ModeFollowsClicksOnlyWhileOneModeBoxIsTicked) {
  QWidget* window = open_window();
  click(window, "Counter");
  EXPECT_EQ(read_mirror().mode, "02");
  click(window, "Surface");
  EXPECT_EQ(read_mirror().mode, "02");
  click(window, "Counter");
  // Unticking can select too: with Counter off, Surface is the only mode box left, so its "00" is
  // taken.
  EXPECT_EQ(read_mirror().mode, "00");
}

TEST_F(DeviceConfigDialogTest, EveryWayTheOperatorTogglesABoxRunsItsRule) {
  using Toggle = void (*)(QCheckBox*);
  const std::vector<std::pair<const char*, Toggle>> ways = {
      {"mouse", [](QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton); }},
      {"keyboard", [](QCheckBox* box) { QTest::keyClick(box, Qt::Key_Space); }},
      {"assistive technology",
       [](QCheckBox* box) {
         QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(box);
         // The interface belongs to Qt's accessibility cache and must not be deleted here.
         accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
       }},
  };
  for (const auto& [way, toggle] : ways) {
    reset_windows();
    QWidget* window = open_window();
    toggle(find_widget<QCheckBox>(window, "Fahrenheit"));
    toggle(find_widget<QCheckBox>(window, "Body"));
    EXPECT_TRUE(tick_states().get(Tick::Fahrenheit)) << way;
    EXPECT_EQ(read_mirror().unit, "01") << way;
    EXPECT_EQ(read_mirror().mode, "01") << way;
    // Body goes off first, which leaves no mode ticked and the code unchanged; Counter is then
    // alone and gives "02". With Body still on, "01" would stay.
    toggle(find_widget<QCheckBox>(window, "Body"));
    toggle(find_widget<QCheckBox>(window, "Counter"));
    EXPECT_EQ(read_mirror().mode, "02") << way;
  }
}

// Were the rule tied to a signal that setChecked() also emits, such as toggled, the moment with
// Fahrenheit alone would change the unit to "01".
TEST_F(DeviceConfigDialogTest, ClearRunsNoRuleThoughItLeavesOneBoxTicked) {
  QWidget* window = open_window();
  click(window, "Celsius");
  click(window, "Fahrenheit");  // both ticked: the unit stays "00"
  press(window, "clear");       // Celsius goes first, leaving Fahrenheit alone for a moment
  EXPECT_EQ(read_mirror().unit, "00");
  EXPECT_EQ(ticks(), Ticks(5, false));
}

TEST_F(DeviceConfigDialogTest, TicksSetByTheSystemRunNoRule) {
  QWidget* window = open_window();
  tick_states().set(Tick::Fahrenheit, true);
  tick_states().set(Tick::Body, true);
  EXPECT_TRUE(find_widget<QCheckBox>(window, "Fahrenheit")->isChecked());
  EXPECT_EQ(read_mirror().unit, "");
  EXPECT_EQ(read_mirror().mode, "");
}

TEST_F(DeviceConfigDialogTest, ReadConfigurationQueuesTheRequest) {
  open_window();
  read_dev_config(device());
  EXPECT_EQ(pending().hex_text, "55AA050105");
  EXPECT_TRUE(pending().waiting);
}

// An empty queued means the text is not a number and no new frame may replace the waiting command.
struct AlarmCase {
  const char* text;
  std::optional<std::string> queued;
};

// Tenths are cut, not rounded: 37.56 gives 375. Two rows spell the frame out to pin the byte
// order: 25.5 is 255 tenths, 0x00FF, sent as FF 00, low byte first. 6553.5 is 65535, the most two
// bytes hold.
TEST_F(DeviceConfigDialogTest, WriteConfigurationSendsTheAlarmInWholeTenths) {
  const AlarmCase cases[] = {
      {"37.56", protocol::write_configuration_frame(0x00, 0x01, 375)},
      {" 38 ", protocol::write_configuration_frame(0x00, 0x01, 380)},
      {"0.5", protocol::write_configuration_frame(0x00, 0x01, 5)},
      {"25.5", "55AA09020001FF000A"},
      {"6553.5", "55AA09020001FFFF09"},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"nan", std::nullopt},
  };
  open_window();
  // No box is ticked in this test, so the unit and mode in the frame can only come from the
  // mirror.
  set_mirror_codes("00", "01");
  for (const auto& c : cases) {
    // A known command waits before each case. Text that is no number must leave it in place, which
    // value_or checks below; a number must replace it.
    queue_command("5753");
    device_config_window().get()->alarm_entry->setText(c.text);
    EXPECT_EQ(info_box_text([&] { write_dev_config(device(), device_configuration()); }), "")
        << c.text;
    EXPECT_EQ(pending().hex_text, c.queued.value_or("5753")) << c.text;
    EXPECT_TRUE(pending().waiting);
    EXPECT_EQ(device_config_window().get()->alarm_entry->text(), c.text);
  }
}

// The values lie just outside both ends: 6553.6 is 65536 tenths, one more than two bytes hold. 1e9
// parses as a number, so it gets the range message, whereas "abc" is dropped without one.
TEST_F(DeviceConfigDialogTest, AlarmOutsideTheFrameIsRefusedWithTheAllowedRange) {
  open_window();
  set_mirror_codes("01", "00");
  for (const char* text : {"-0.1", "6553.6", "1e9"}) {
    device_config_window().get()->alarm_entry->setText(text);
    EXPECT_TRUE(info_box_text([&] {
                  write_dev_config(device(), device_configuration());
                }).contains("from 0 to 6553.5"))
        << text;
    EXPECT_FALSE(pending().waiting) << text;
  }
}

TEST_F(DeviceConfigDialogTest, WriteWithUnknownUnitOrModeTellsTheOperatorAndQueuesNothing) {
  open_window();
  device_config_window().get()->alarm_entry->setText("37.5");
  // Each pair lacks one code while the alarm is valid, so the missing code is the only ground for
  // refusal.
  for (const auto& [unit, mode] : {std::pair{"", "01"}, std::pair{"00", ""}}) {
    set_mirror_codes(unit, mode);
    EXPECT_TRUE(info_box_text([&] {
                  write_dev_config(device(), device_configuration());
                }).startsWith("Info: "))
        << unit << "/" << mode;
    EXPECT_FALSE(pending().waiting);
  }
}

TEST_F(DeviceConfigDialogTest, ClearUnticksAndEmptiesTheAlarmOnly) {
  QWidget* window = open_window();
  click(window, "Celsius");
  click(window, "Body");
  const DeviceConfigWidgets* widgets = device_config_window().get();
  widgets->alarm_entry->setText("37.5");
  widgets->read_status->setText("Success");
  press(window, "clear");
  EXPECT_EQ(ticks(), Ticks(5, false));
  EXPECT_EQ(widgets->alarm_entry->text(), "");
  EXPECT_EQ(widgets->read_status->text(), "Success");
  // The codes outlive the ticks, so a write after clear still has a unit and a mode to send.
  EXPECT_EQ(read_mirror().unit, "00");
  EXPECT_EQ(read_mirror().mode, "01");
}

// Ticks are common to all open windows, but the buttons work on the entry of the current window,
// the one opened last. The older window's Write therefore sends 100 as 1000 tenths, not its own
// 99.9 as 999.
TEST_F(DeviceConfigDialogTest, TwoWindowsShareTheTicksAndOlderButtonsActOnTheNewer) {
  QWidget* older = open_window();
  QWidget* newer = open_window();
  click(older, "Fahrenheit");
  EXPECT_TRUE(find_widget<QCheckBox>(newer, "Fahrenheit")->isChecked());
  click(newer, "Counter");
  EXPECT_TRUE(find_widget<QCheckBox>(older, "Counter")->isChecked());

  auto* older_entry = older->findChild<QLineEdit*>();
  older_entry->setText("99.9");
  device_config_window().get()->alarm_entry->setText("100");
  press(older, "Write Configuration");
  EXPECT_EQ(pending().hex_text, protocol::write_configuration_frame(0x01, 0x02, 1000));

  press(older, "clear");
  EXPECT_EQ(device_config_window().get()->alarm_entry->text(), "");
  EXPECT_EQ(older_entry->text(), "99.9");
}

TEST_F(DeviceConfigDialogTest,
       AfterTheCurrentWindowClosesOlderButtonsAndReaderChangesReachNoEntry) {
  QWidget* older = open_window();
  const DeviceConfigWidgets older_widgets = *device_config_window().get();
  QWidget* newer = open_window();
  QLineEdit* older_entry = older_widgets.alarm_entry;
  older_entry->setText("37.5");
  set_mirror_codes("00", "01");
  newer->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_EQ(device_config_window().get(), nullptr);

  press(older, "Write Configuration");
  EXPECT_FALSE(pending().waiting);
  click(older, "Celsius");
  press(older, "clear");
  EXPECT_EQ(ticks(), Ticks(5, false));
  EXPECT_EQ(older_entry->text(), "37.5");

  PostedScreen screen(parts.screen, parts.waiting_room);
  screen.set_read_status("Success");
  screen.prepend_alarm_entry("38.0");
  screen.set_tick(Tick::Body, true);
  screen.flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(older_entry->text(), "37.5");
  EXPECT_EQ(older_widgets.read_status->text(), "");
  EXPECT_TRUE(find_widget<QCheckBox>(older, "Body")->isChecked());
}

}  // namespace
