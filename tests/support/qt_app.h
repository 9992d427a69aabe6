#pragma once
#include <QApplication>
#include <QElapsedTimer>

// The one QApplication of a test program, made on first use (offscreen under ctest).
QApplication& qt_app();

// Runs the event loop until done() holds or the time is up; returns done().
template <typename Done>
bool pump_until(Done done, int timeout_ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}
