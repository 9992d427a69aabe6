// The device's configuration frames as the reader's pass meets them: the write
// acknowledgement, the length-9 frame and the configuration report, with the replies written
// at once and the changes to the mirror, the ticks, the dialog and the dashboard.
#include <QLineEdit>

#include "device_settings/ui/device_config_dialog.h"
#include "device_settings_test_support.h"
#include "shell/ui/dashboard.h"
#include "device_link/reader/posted_screen.h"
#include "shell/widget_screen.h"
#include "support/temp_dir.h"

using namespace std::string_literals;
using namespace device_settings_test;

namespace {

using Calls = std::vector<std::string>;

// Feeds hand-built configuration frames to handle_line and compares what comes out: the calls on
// the recording screen, the bytes in port.written and the shared settings mirror. PassTest gives
// each test fresh state with no window open. PostedReportTest runs the same pass over a
// PostedScreen, whose changes reach real widgets once they are flushed and the events processed.
// The constant is the five-byte reply expected after a write acknowledgement; its last byte is the
// low byte of the sum of the four before it, 0x105.
const std::string kReadRequest = "\x55\xAA\x05\x01\x05"s;

struct AcknowledgementCase {
  unsigned char status;
  Calls effects;
};

class WriteAcknowledgement : public PassTest,
                             public testing::WithParamInterface<AcknowledgementCase> {};

// Runs once for each status below, so even 0x02, which changes no label, must draw the read
// request and leave the queued command waiting.
TEST_P(WriteAcknowledgement, SetsTheWriteStatusAndAsksForTheConfigurationAtOnce) {
  queue_command("5753");
  // The length byte 0x06 counts the five bytes here and the checksum that frame_line adds, but not
  // the LF.
  const std::string ack = frame_line({0x55, 0xAA, 0x06, 0x02, GetParam().status});

  EXPECT_EQ(effects_of(ack), GetParam().effects);
  EXPECT_EQ(port.written, kReadRequest);
  // The reply bypasses the pending command: the queued scan still waits, nothing was cleared.
  EXPECT_TRUE(pending().waiting);
  EXPECT_EQ(pending().hex_text, "5753");
}

INSTANTIATE_TEST_SUITE_P(Statuses, WriteAcknowledgement,
                         testing::Values(AcknowledgementCase{0x00, {"write_status Success"}},
                                         AcknowledgementCase{0x01, {"write_status Fail"}},
                                         AcknowledgementCase{0x02, {}}));

// The length alone does not make an acknowledgement: with command byte 0x01 instead of 0x02 a
// well-formed frame draws neither a status nor a reply.
TEST_F(PassTest, LengthSixFrameOfAnotherCommandDoesNothing) {
  EXPECT_EQ(effects_of(frame_line({0x55, 0xAA, 0x06, 0x01, 0x00})), Calls{});
  EXPECT_EQ(port.written, "");
}

TEST_F(PassTest, LengthNineFrameOfAnotherCommandOnlyReportsReadAndSendsRmTwice) {
  // The payload is that of a report with unit 01, mode 02 and alarm 37.5; just the command byte
  // 0x05 differs. The read status and the reply therefore depend on the length, the settings on
  // the command.
  EXPECT_EQ(effects_of(frame_line({0x55, 0xAA, 0x09, 0x05, 0x01, 0x02, 0x77, 0x01})),
            Calls{"read_status Success"});
  EXPECT_EQ(port.written, "RMRM");
  EXPECT_EQ(read_mirror().unit, "");
  EXPECT_EQ(read_mirror().mode, "");
  // A fresh mirror already holds 1, so this shows that the flag was left alone.
  EXPECT_EQ(read_mirror().unit_flag, 1);
}

TEST_F(PassTest, ReportAppliesModeThenUnitThenAlarm) {
  // The alarm travels low byte first: 380 is 0x017C, sent as 0x7C 0x01 and shown as 38.0.
  // Comparing whole lists checks the order of the changes as well as their content.
  EXPECT_EQ(effects_of(configuration_report(0x00, 0x02, 380)),
            (Calls{"read_status Success", "tick Counter on", "tick Celsius on",
                   "header Temperature-(°C)", "alarm prepend 38.0"}));
  EXPECT_EQ(port.written, "RMRM");
  const SettingsMirror mirror = read_mirror();
  EXPECT_EQ(mirror.mode, "02");
  EXPECT_EQ(mirror.unit, "00");
  EXPECT_EQ(mirror.unit_flag, 1);
  EXPECT_EQ(mirror.log_unit, "°C");
}

TEST_F(PassTest, ReportWithUnknownModeAppliesTheUnitAndAlarmOnly) {
  {
    // The block releases the mutex before the frame is handled, since the handler updates this
    // same mirror. The preset mode lets the test tell a kept value from one that was emptied.
    std::lock_guard lock(device().mirror_mutex);
    device().mirror.mode = "00";
  }
  EXPECT_EQ(effects_of(configuration_report(0x01, 0x03, 375)),
            (Calls{"read_status Success", "tick Fahrenheit on", "header Temperature-(°F)",
                   "alarm prepend 37.5"}));
  const SettingsMirror mirror = read_mirror();
  EXPECT_EQ(mirror.mode, "00");
  EXPECT_EQ(mirror.unit, "01");
  EXPECT_EQ(mirror.unit_flag, 0);
  EXPECT_EQ(mirror.log_unit, "°F");
}

TEST_F(PassTest, ReportWithUnknownUnitKeepsTheDisplayUnitAndHeader) {
  {
    std::lock_guard lock(device().mirror_mutex);
    // The values are unit, mode, unit_flag and log_unit. Starting in Fahrenheit makes a fallback
    // to the Celsius defaults visible.
    device().mirror = SettingsMirror{"01", "", 0, "°F"};
  }
  EXPECT_EQ(effects_of(configuration_report(0x02, 0x00, 375)),
            (Calls{"read_status Success", "tick Surface on", "alarm prepend 37.5"}));
  const SettingsMirror mirror = read_mirror();
  EXPECT_EQ(mirror.unit, "01");
  EXPECT_EQ(mirror.unit_flag, 0);
  EXPECT_EQ(mirror.log_unit, "°F");
  EXPECT_EQ(mirror.mode, "00");
}

TEST_F(PassTest, AlarmIsShownWithExactlyOneDecimal) {
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {375, "37.5"}, {380, "38.0"}, {0, "0.0"}, {5, "0.5"}, {1000, "100.0"}, {65535, "6553.5"}};
  for (const auto& [tenths, text] : cases) {
    // The alarm is the last change a report makes, so back() picks it out whatever ticks and
    // header come first.
    const Calls effects = effects_of(configuration_report(0x00, 0x01, tenths));
    EXPECT_EQ(effects.back(), "alarm prepend " + text) << tenths;
  }
}

TEST_F(PassTest, FrameWithWrongChecksumDrawsNoReply) {
  std::string report = configuration_report(0x00, 0x01, 375);
  // Index 8 is the checksum, after the eight bytes of header, settings and alarm; index 9 is the
  // LF. The payload stays valid, so the checksum is the sole reason to ignore the frame.
  report[8] = static_cast<char>(report[8] + 1);
  EXPECT_EQ(effects_of(report), Calls{});
  EXPECT_EQ(port.written, "");
  EXPECT_EQ(read_mirror().unit, "");
}

// The posted changes as the UI thread applies them, for the checks that need real widgets.
class PostedReportTest : public PassTest {
 protected:
  // handle_line leaves its changes with the posted screen; flush() and then the event loop bring
  // them to the widgets, so checks on widgets must come after both.
  void handle_and_apply(const std::string& line) {
    handle_line(line, posted_context);
    posted.flush();
    QCoreApplication::processEvents();
  }

  PostedScreen posted{parts.screen, parts.waiting_room};
  PassContext posted_context{posted,     port, run, parts.state.device, parts.state.reader,
                             parts.spool};
};

TEST_F(PostedReportTest, AlarmGoesAheadOfWhatTheEntryHolds) {
  open_device_configuration(nullptr, device(), device_configuration());
  device_config_window().get()->alarm_entry->setText("37.5");
  // 374 tenths become "37.4", put in front of the old text without clearing it or adding a
  // separator.
  handle_and_apply(configuration_report(0x00, 0x01, 374));
  EXPECT_EQ(device_config_window().get()->alarm_entry->text(), "37.437.5");
}

TEST_F(PostedReportTest, ReportWithNoWindowOpenStillSetsMirrorTicksAndHeader) {
  const TempWorkDir pictures;
  pictures.add_pictures();
  QWidget main_window;
  parts.dashboard.build(&main_window);
  open_device_configuration(nullptr, device(), device_configuration());
  // Opening and then closing a window tests a current window that has gone, not one that never
  // existed.
  close_all_windows();
  ASSERT_EQ(device_config_window().get(), nullptr);

  handle_and_apply(configuration_report(0x01, 0x00, 375));

  EXPECT_EQ(read_mirror().unit, "01");
  EXPECT_EQ(read_mirror().mode, "00");
  EXPECT_EQ(read_mirror().log_unit, "°F");
  // The order is Celsius, Fahrenheit, Surface, Body, Counter: unit 01 ticks the second and mode 00
  // the third.
  EXPECT_EQ(ticks(), (std::vector<bool>{false, true, true, false, false}));
  EXPECT_EQ(parts.dashboard.tempshow->text(), "Temperature-(°F)");
  EXPECT_EQ(port.written, "RMRM");

  // A window opened afterwards starts with no tick and an empty alarm entry.
  open_device_configuration(nullptr, device(), device_configuration());
  EXPECT_EQ(ticks(), std::vector<bool>(5, false));
  EXPECT_EQ(device_config_window().get()->alarm_entry->text(), "");
}

}  // namespace
