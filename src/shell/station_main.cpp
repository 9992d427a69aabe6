#include "shell/station_main.h"

#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

#include "common/diagnostics.h"
#include "common/ui/station_font.h"
#include "shell/ending_signals.h"
#include "shell/folder_lock.h"
#include "shell/qt_messages.h"
#include "shell/station.h"
#include "shell/station_window.h"

namespace {

constexpr const char* kHelp =
    "Usage: meridal-station [--help | --version]\n"
    "Shows, classifies and records the body readings of the Meridal screening device on its\n"
    "serial port, full screen. It runs in the working folder, where it keeps Mydatabase1.db,\n"
    "data_log/ and logs/station.log, and needs a graphical session.\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n";

// Answers --help and --version before anything is made; whether one was asked.
bool answered_option(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      std::cout << kHelp;
      return true;
    }
    if (option == "--version") {
      std::cout << "meridal-station " << STATION_VERSION << "\n";
      return true;
    }
  }
  return false;
}

std::string display_name() {
  if (const char* x11 = std::getenv("DISPLAY"); x11 && *x11) return x11;
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) return wayland;
  return "(DISPLAY is not set)";
}

// Qt found no screen to show on and would abort: one line instead, and status 1. Qt's own
// words are in the log's lines before.
[[noreturn]] void no_display(const std::string&) {
  const std::string problem =
      "cannot open the display " + display_name() + ": the station needs a graphical session";
  close_station_log_with(Level::Error, Subsystem::StartUp, problem);
  std::cerr << "station: " << problem << std::endl;
  std::_Exit(1);
}

// The running station, for the one end that does not return from the event loop.
Station* running_station = nullptr;

}  // namespace

int run_station(int argc, char* argv[]) {
  if (answered_option(argc, argv)) return 0;
  // Health data: everything the station makes is its user's only (0600 files, 0700 folders);
  // files already there keep their modes.
  umask(077);
  open_station_log();
  route_qt_messages();
  end_fatal_qt_messages_with(no_display);
  // Docks and task bars match the window (its WM_CLASS, its Wayland app id) to the launcher.
  QApplication::setApplicationName("meridal-station");
  QApplication::setDesktopFileName("meridal-station");
  QApplication application(argc, argv);
  end_fatal_qt_messages_with(nullptr);
  keep_station_font();
  Station station;
  if (const std::string problem = station.lock_folder(); !problem.empty()) {
    shell::tell_start_failure(problem);
    close_station_log();
    return 1;
  }
  // Before start-up, so a signal from then on waits for the event loop and the full close.
  end_on_signals(
      [&station](const std::string& signal_name) { station.close(signal_name + " received"); });
  if (const int failure = station.start_up()) {
    station.shut_down();
    return failure;
  }
  // Qt ends the process with exit() when it loses the display: the station's steps run,
  // then the process ends at once. Every other end returns from the event loop.
  running_station = &station;
  std::atexit([] {
    if (running_station)
      running_station->finish_now("Qt ended the station: " + last_qt_warning(), 1);
  });
  station.window().show();
  application.exec();
  running_station = nullptr;
  return station.shut_down();
}
