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

// Runs the start-up steps; returns non-zero when start-up must stop (told as
// shell::tell_start_failure does).
int start_up(StationWindow*& window);

namespace shell {
// Why the station does not start: on stderr, in the log and, where there is a screen, in a
// box, since an operator who started it from a menu sees no stderr.
void tell_start_failure(const std::string& problem);
// Returns the COM entry.
QAction* build_settings_menu(QMainWindow* window);
// Open Log: a file-open dialog on data_log; a chosen file opens in the desktop's application.
void open_log_file();
// Shutdown, for every way the station ends: every window is hidden, then finish. It may run
// inside a box's own event loop, so it frees nothing.
[[noreturn]] void close(const std::string& reason);
// Releases the port, keeps what is held in memory, lets the folder's lock go, writes the
// reason as the log's last line and ends this process at once with status, the reader thread
// included.
[[noreturn]] void finish(const std::string& reason, int status = 0);
[[noreturn]] void close_main_window();
}  // namespace shell
