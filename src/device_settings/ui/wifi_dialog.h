#pragma once
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "common/app_state.h"
#include "common/ui/current_window.h"

// The widgets of the current Wifi configuration window that the reader and the buttons reach.
struct WifiWidgets {
  QPlainTextEdit* wscr = nullptr;  // scan list
  QLineEdit* ssid = nullptr;
  QLineEdit* pw = nullptr;
  QLineEdit* url = nullptr;
  QLabel* wifi_status = nullptr;
  QLabel* set_url_status = nullptr;
  QLabel* post_url_status = nullptr;
};
using WifiWindows = CurrentWindow<WifiWidgets>;

// Opens a new Wifi configuration window over parent and makes it the current one of windows
// (the station owns them).
void open_wifi_configuration(QWidget* parent, SharedDeviceState& device, WifiWindows& windows);

// The buttons. Whichever window they sit in, they act on the current window, and do nothing
// when there is none.
void scan_WiFi(SharedDeviceState& device, const WifiWindows& windows);
void set_wifi(SharedDeviceState& device, const WifiWindows& windows);
void set_URL(SharedDeviceState& device, const WifiWindows& windows);
