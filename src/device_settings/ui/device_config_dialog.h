#pragma once
#include <QLabel>
#include <QLineEdit>
#include <optional>
#include <string>

#include "common/app_state.h"
#include "common/ui/current_window.h"
#include "device_settings/ui/tick_states.h"

// The widgets of the current Device configuration window that the reader and the
// buttons reach.
struct DeviceConfigWidgets {
  QLineEdit* alarm_entry = nullptr;
  QLabel* read_status = nullptr;
  QLabel* write_status = nullptr;
};
// What the Device configuration windows share, owned by the station: the ticks they all
// show, and the newest window, the one the reader and the buttons reach.
struct DeviceConfigWindows {
  TickStates ticks;
  CurrentWindow<DeviceConfigWidgets> current;
};

// Opens a new Device configuration window over parent and makes it the current one of
// windows; its ticks and buttons act on device.
void open_device_configuration(QWidget* parent, SharedDeviceState& device,
                               DeviceConfigWindows& windows);

// Selection rules, run after each toggle by the operator: the code the ticks now select, or
// nothing when they select none (no box or several boxes of the group ticked).
std::optional<std::string> config_unit_selection1(bool celsius, bool fahrenheit);
std::optional<std::string> config_mode_selection1(bool surface, bool body, bool counter);

// The buttons. Whichever window they sit in, they act on the current window.
void read_dev_config(SharedDeviceState& device);
void write_dev_config(SharedDeviceState& device, const DeviceConfigWindows& windows);
void clear_dev_config(DeviceConfigWindows& windows);
