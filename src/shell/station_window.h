#pragma once
#include <QMainWindow>

// The main window "Meridal": the dashboard, the Settings menu, and shutdown on close.
class StationWindow : public QMainWindow {
  Q_OBJECT
 protected:
  void closeEvent(QCloseEvent* event) override;
};

// From now on readings that wait to be saved are retried every few seconds, and those saved
// later lose their mark in the record table.
void keep_saving_waiting_readings();

// Runs the start-up steps; returns non-zero when start-up must stop (message on stderr).
int start_up(StationWindow*& window);

namespace shell {
void build_settings_menu(QMainWindow* window);
// Open Log: a file-open dialog on data_log; a chosen file opens in the desktop's application.
void log();
// Shutdown: ends this process at once, the reader thread included.
[[noreturn]] void close();
[[noreturn]] void destroyer();
}  // namespace shell
