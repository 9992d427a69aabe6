#include <sys/stat.h>

#include <QApplication>

#include "common/diagnostics.h"
#include "shell/qt_messages.h"
#include "shell/station_window.h"

int main(int argc, char* argv[]) {
  // Health data: everything the station makes is its user's only (0600 files, 0700 folders);
  // files already there keep their modes.
  umask(077);
  open_station_log();
  route_qt_messages();
  QApplication application(argc, argv);
  StationWindow* window = nullptr;
  if (const int failure = start_up(window)) {
    close_station_log();
    return failure;
  }
  window->show();
  const int status = application.exec();
  close_station_log();
  return status;
}
