#pragma once
// Helpers shared by the device settings tests: the station's parts each test builds, a pass
// context over a recording screen and port, frames with their checksum, and widget lookup.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "device_link/protocol.h"
#include "device_link/reader/reader_pass.h"
#include "device_settings/ui/tick_states.h"
#include "support/qt_app.h"
#include "support/recorded_pass.h"
#include "support/recording_screen.h"
#include "support/station_parts.h"

namespace device_settings_test {

inline void close_all_windows() {
  for (QWidget* window : QApplication::topLevelWidgets()) window->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The station's parts a test builds for itself, with the reads the tests make of its state.
struct WithStation {
  StationParts parts;
  SharedDeviceState& device() { return parts.state.device; }
  TickStates& tick_states() { return parts.dialogs.device_configuration.ticks; }
  DeviceConfigWindows& device_configuration() { return parts.dialogs.device_configuration; }
  CurrentWindow<DeviceConfigWidgets>& device_config_window() {
    return parts.dialogs.device_configuration.current;
  }
  WifiWindows& wifi_window() { return parts.dialogs.wifi; }
  // No window open and no box ticked, as at start-up.
  void reset_windows() {
    close_all_windows();
    tick_states().untick_all();
  }
  std::vector<bool> ticks() {
    std::vector<bool> states;
    for (Tick tick : {Tick::Celsius, Tick::Fahrenheit, Tick::Surface, Tick::Body, Tick::Counter})
      states.push_back(tick_states().get(tick));
    return states;
  }
  ReaderState& reader_state() { return parts.state.reader; }
  PendingCommand pending() {
    std::lock_guard lock(device().pending_mutex);
    return device().pending;
  }
  SettingsMirror read_mirror() { return device().read_mirror(); }
  void queue_command(const std::string& hex_text) { device().queue_command(hex_text); }
  void set_mirror(const SettingsMirror& mirror) {
    std::lock_guard lock(device().mirror_mutex);
    device().mirror = mirror;
  }
};

// The bytes given, their checksum and an LF: one received frame line.
inline std::string frame_line(std::initializer_list<unsigned char> bytes) {
  std::string frame(bytes.begin(), bytes.end());
  frame += static_cast<char>(protocol::checksum(frame));
  return frame + "\n";
}

inline std::string configuration_report(unsigned char unit, unsigned char mode, unsigned tenths) {
  return frame_line({0x55, 0xAA, 0x09, 0x01, unit, mode, static_cast<unsigned char>(tenths & 0xFF),
                     static_cast<unsigned char>(tenths >> 8)});
}

// A pass over a recording screen and port, with fresh program state and reader run.
class PassTest : public testing::Test, protected WithStation {
 protected:
  void SetUp() override {
    qt_app();
    reset_windows();
  }
  void TearDown() override { reset_windows(); }

  std::vector<std::string> effects_of(const std::string& line) {
    return pass_effects(line, context, screen);
  }

  RecordingScreen screen;
  RecordingPort port;
  ReaderRun run;
  PassContext context{screen, port, run, parts.state.device, parts.state.reader, parts.spool};
};

template <typename Widget>
Widget* find_widget(QWidget* window, const QString& text) {
  for (Widget* candidate : window->findChildren<Widget*>())
    if (candidate->text() == text) return candidate;
  ADD_FAILURE() << "no widget with the text " << text.toStdString();
  return nullptr;
}

// The top-level window with this title that was opened last.
inline QWidget* newest_window(const QString& title, const QWidgetList& before) {
  for (QWidget* window : QApplication::topLevelWidgets())
    if (!before.contains(window) && window->windowTitle() == title) return window;
  return nullptr;
}

// Runs `action`, answering the one information box it shows; the box's text, or "" if none.
template <typename Action>
QString info_box_text(Action action) {
  QString text;
  QTimer::singleShot(0, [&text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->windowTitle() + ": " + box->text();
      box->accept();
    }
  });
  action();
  QCoreApplication::processEvents();
  return text;
}

}  // namespace device_settings_test
