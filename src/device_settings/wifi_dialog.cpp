/*
 * Holds one current Wifi window, created at the first call.
 */
#include "device_settings/wifi_dialog.h"

CurrentWindow<WifiWidgets>& wifi_window() {
  static CurrentWindow<WifiWidgets> current;
  return current;
}

void wificonfigration() {}
