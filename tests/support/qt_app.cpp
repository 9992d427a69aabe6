/*
 * Builds the QApplication at the first call and never deletes it; its arguments are static because
 * Qt keeps referring to them.
 */
#include "support/qt_app.h"

QApplication& qt_app() {
  static int argc = 1;
  static char name[] = "station_test";
  static char* argv[] = {name, nullptr};
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}
