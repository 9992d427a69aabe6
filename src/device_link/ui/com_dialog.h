#pragma once
#include <QLabel>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "common/ui/current_window.h"
#include "device_link/reader/reader.h"

struct ComWidgets {
  QLabel* portcon = nullptr;
};
using ComWindows = CurrentWindow<ComWidgets>;

struct UnsupportedPlatform : std::runtime_error {
  UnsupportedPlatform() : std::runtime_error("Unsupported platform") {}
};

// The platform's candidate names that open right now, in candidate order.
std::vector<std::string> serial_ports();
// Opens a new COM dialog window over parent and makes it the current one of windows (the
// station owns them); a pick goes to ui, and its OK starts reader on the picked port.
void open_com_settings(QWidget* parent, UiState& ui, DeviceReader& reader, ComWindows& windows);
// A pick from the port list.
void on_select(UiState& ui, const std::string& picked);
// OK: starts reader on the picked port.
void start(const UiState& ui, DeviceReader& reader);
