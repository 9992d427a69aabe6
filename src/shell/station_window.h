#pragma once
#include <QMainWindow>
#include <string>

// The main window "Meridal": the dashboard, the Settings menu, and shutdown on close.
class StationWindow : public QMainWindow {
  Q_OBJECT
 protected:
  void closeEvent(QCloseEvent* event) override;
};

// From now on the writer moves the spool's readings into the database, and their rows take
// their rowids.
void keep_saving_waiting_readings();

// Runs the start-up steps; returns non-zero when start-up must stop (message on stderr).
int start_up(StationWindow*& window);

namespace shell {
void build_settings_menu(QMainWindow* window);
// Open Log: a file-open dialog on data_log; a chosen file opens in the desktop's application.
void log();
// Shutdown, for every way the station ends: the main window goes, then finish.
[[noreturn]] void close(const std::string& reason);
// Releases the port, keeps what is held in memory, lets the folder's lock go, writes the
// reason as the log's last line and ends this process at once, the reader thread included.
[[noreturn]] void finish(const std::string& reason);
[[noreturn]] void destroyer();
}  // namespace shell
