#pragma once
#include <QLabel>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/current_window.h"

struct ComWidgets {
  QLabel* portcon = nullptr;
};
CurrentWindow<ComWidgets>& com_window();

struct UnsupportedPlatform : std::runtime_error {
  UnsupportedPlatform() : std::runtime_error("Unsupported platform") {}
};

// The platform's candidate names that open right now, in candidate order.
std::vector<std::string> serial_ports();
// Opens a new COM dialog window and makes it the current one.
void comsetting();
// A pick from the port list.
void on_select(const std::string& picked);
// OK: starts a reader on the picked port.
void start();
