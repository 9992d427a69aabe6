#pragma once
#include <QLabel>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/screen_changes.h"
#include "common/ui/current_window.h"

struct ComWidgets {
  QLabel* portcon = nullptr;
};
CurrentWindow<ComWidgets>& com_window();

struct UnsupportedPlatform : std::runtime_error {
  UnsupportedPlatform() : std::runtime_error("Unsupported platform") {}
};

// The platform's candidate names that open right now, in candidate order.
std::vector<std::string> serial_ports();
// Opens a new COM dialog window over parent and makes it the current one; its OK starts a
// reader posting to screen.
void open_com_settings(QWidget* parent, ScreenChanges& screen);
// A pick from the port list.
void on_select(const std::string& picked);
// OK: starts a reader on the picked port, posting to screen.
void start(ScreenChanges& screen);
