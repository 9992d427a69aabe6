#pragma once
#include <QLabel>
#include <QLineEdit>
#include <optional>
#include <string>

#include "common/ui/current_window.h"

// The widgets of the current Device configuration window that the reader and the
// buttons reach.
struct DeviceConfigWidgets {
  QLineEdit* alarm_entry = nullptr;   // alarm entry
  QLabel* read_status = nullptr;    // read status
  QLabel* write_status = nullptr;    // write status
};
CurrentWindow<DeviceConfigWidgets>& device_config_window();

// Opens a new Device configuration window over parent and makes it the current one.
void open_device_configuration(QWidget* parent);

// Selection rules, run after each toggle by the operator: the code the ticks now select, or
// nothing when they select none (no box or several boxes of the group ticked).
std::optional<std::string> config_unit_selection1(bool celsius, bool fahrenheit);
std::optional<std::string> config_mode_selection1(bool surface, bool body, bool counter);

// The buttons. Whichever window they sit in, they act on the current window.
void read_dev_config();
void write_dev_config();
void clear_dev_config();
