#include "support/qt_app.h"

#include "common/ui/station_font.h"

QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "station_test";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* application = [] {
    auto* made = new QApplication(argc, argv);
    keep_station_font();
    return made;
  }();
  return *application;
}
