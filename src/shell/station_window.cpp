/*
 * Hands the window's close request to its owner, reports a failed start and lets the operator
 * choose a log to open.
 */
#include "shell/station_window.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <iostream>

#include "common/diagnostics.h"
#include "shell/desktop_open.h"
#include "shell/ui/notice.h"

void StationWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  // The event is ignored, so Qt leaves the window open and its end rests with this callback.
  on_close_();
}

namespace shell {

void tell_start_failure(const std::string& problem) {
  // Written before the box, which blocks until the operator closes it.
  std::cerr << "station: " << problem << std::endl;
  log_error(Subsystem::StartUp, problem);
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;  // nobody to read a box
  show_warning(nullptr, "Meridal", QString::fromStdString(problem));
}

void open_log_file() {
  const QString folder = QDir::currentPath() + "//data_log";
  const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), folder);
  if (chosen.isEmpty()) return;
  open_with_desktop(chosen, [](const QString& text) { show_info(nullptr, "Info", text); });
}

}  // namespace shell
