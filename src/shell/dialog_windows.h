#pragma once
#include "device_link/ui/com_dialog.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/wifi_dialog.h"

// What the station keeps of its dialogs, UI thread only: each kind's current window, which
// the reader's changes and the buttons reach, and the ticks every Device configuration
// window shows.
struct DialogWindows {
  ComWindows com;
  DeviceConfigWindows device_configuration;
  WifiWindows wifi;
};
