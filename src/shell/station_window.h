#pragma once
#include <QMainWindow>
#include <functional>
#include <string>

// The main window "Meridal": the dashboard and the Settings menu. Closing it ends the
// station through on_close; the window itself stays until the station frees it.
class StationWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit StationWindow(std::function<void()> on_close) : on_close_(std::move(on_close)) {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> on_close_;
};

namespace shell {
// Why the station does not start: on stderr, in the log and, where there is a screen, in a
// box, since an operator who started it from a menu sees no stderr.
void tell_start_failure(const std::string& problem);
// Open Log: a file-open dialog on data_log; a chosen file opens in the desktop's application.
void open_log_file();
}  // namespace shell
