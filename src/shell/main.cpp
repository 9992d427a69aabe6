#include <QApplication>

#include "shell/station_window.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  StationWindow* window = nullptr;
  if (const int failure = start_up(window)) return failure;
  window->show();
  return application.exec();
}
