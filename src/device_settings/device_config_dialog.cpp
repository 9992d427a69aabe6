/*
 * Holds the one record of the current Device configuration window, created on first use.
 */
#include "device_settings/device_config_dialog.h"

CurrentWindow<DeviceConfigWidgets>& device_config_window() {
  static CurrentWindow<DeviceConfigWidgets> current;
  return current;
}

void deviceconfigration() {}
