#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <cstdlib>
#include <iostream>

#include "common/diagnostics.h"
#include "shell/ending_signals.h"
#include "shell/folder_lock.h"
#include "shell/qt_messages.h"
#include "shell/station_window.h"

namespace {

// Said on stderr, in the log and, where there is a screen, in a box.
void tell_start_failure(const std::string& problem) {
  std::cerr << "station: " << problem << std::endl;
  log_error(Subsystem::StartUp, problem);
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;  // nobody to read a box
  QMessageBox box(QMessageBox::Warning, "Meridal", QString::fromStdString(problem),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

int main(int argc, char* argv[]) {
  // Health data: everything the station makes is its user's only (0600 files, 0700 folders);
  // files already there keep their modes.
  umask(077);
  open_station_log();
  route_qt_messages();
  // Docks and task bars match the window (its WM_CLASS, its Wayland app id) to the launcher.
  QApplication::setApplicationName("meridal-station");
  QApplication::setDesktopFileName("meridal-station");
  QApplication application(argc, argv);
  if (const std::string problem = lock_working_folder(); !problem.empty()) {
    tell_start_failure(problem);
    close_station_log();
    return 1;
  }
  // Before start-up, so a signal from then on waits for the event loop and the full close.
  end_on_signals([](const std::string& signal_name) { shell::close(signal_name + " received"); });
  StationWindow* window = nullptr;
  if (const int failure = start_up(window)) {
    unlock_working_folder();
    close_station_log();
    return failure;
  }
  // Qt ends the process with exit() when it loses the display.
  std::atexit([] { shell::finish("exit() called, the display lost"); });
  window->show();
  application.exec();
  shell::close("the event loop ended");
}
