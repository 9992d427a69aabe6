#pragma once
// Small helpers shared by the bench programs.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <QWidget>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/process_figures.h"
#include "percentile.h"
#include "../tests/support/station_parts.h"
#include "common/app_state.h"
#include "records/reading_spool.h"
#include "records/store.h"
#include "shell/station.h"
#include "shell/ui/dashboard.h"
#include "site/forwarder/site_forwarder.h"

namespace bench {

using process_figures::cpu_seconds;
using process_figures::current_rss_kib;
using process_figures::peak_rss_kib;

inline QApplication& offscreen_app() {
  static int argc = 1;
  static char name[] = "bench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

template <typename Done>
bool pump_until(Done done, int timeout_ms) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The master side of a new raw pty; `slave` receives the path the station opens.
inline int open_pty_master(std::string& slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  grantpt(master);
  unlockpt(master);
  slave = ptsname(master);
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  return master;
}

// A fresh working folder holding the station's pictures.
inline std::filesystem::path station_folder(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const char* picture : {"Logo1.ico", "fullF1.jpg"})
    std::filesystem::copy_file(std::filesystem::path(STATION_ASSETS_DIR) / picture, dir / picture);
  return dir;
}

// The dashboard as start-up builds it over parts, in a fresh working folder with an empty
// store.
inline QWidget* station_dashboard(StationParts& parts, const std::string& folder_name) {
  offscreen_app();
  std::filesystem::current_path(station_folder(folder_name));
  create_database(parts.state.database_path);
  parts.spool.open(parts.state.database_path);
  auto* window = new QWidget;
  parts.dashboard.build(window);
  parts.dashboard.build_record_table();
  keep_saving_waiting_readings(parts.spool, *parts.dashboard.model, parts.screen.unsaved_notice());
  window->resize(1366, 768);
  window->show();
  return window;
}

// With STATION_BENCH_SITE set to a connection string, the station's records go to that site
// server as they would with a site.conf (scripts/site_bench.sh sets it); else nothing.
inline std::unique_ptr<SiteForwarder> site_from_environment(const std::string& database) {
  const char* conninfo = std::getenv("STATION_BENCH_SITE");
  if (conninfo == nullptr || *conninfo == '\0') return nullptr;
  auto forwarder = std::make_unique<SiteForwarder>(database, conninfo, nullptr);
  forwarder->start();
  std::cout << "with a site server\n";
  return forwarder;
}

}  // namespace bench
