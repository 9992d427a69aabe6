#pragma once
#include <QLabel>
#include <QLineEdit>

#include "shell/current_window.h"

// The widgets of the current Device configuration window that the reader and the
// buttons reach.
struct DeviceConfigWidgets {
  QLineEdit* e1 = nullptr;   // alarm entry
  QLabel* rdcs = nullptr;    // read status
  QLabel* wdcs = nullptr;    // write status
};
CurrentWindow<DeviceConfigWidgets>& device_config_window();

// Opens a new Device configuration window and makes it the current one.
void deviceconfigration();
