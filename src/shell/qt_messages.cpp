#include "shell/qt_messages.h"

#include <QString>
#include <QtGlobal>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace {

Level level_of(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg: return Level::Info;
    case QtWarningMsg: return Level::Warning;
    case QtCriticalMsg:
    case QtFatalMsg: break;
  }
  return Level::Error;
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const std::string_view category = context.category ? context.category : "";
  const Subsystem subsystem =
      category.starts_with("qt.serialport") ? Subsystem::Link : Subsystem::StartUp;
  std::string text = "Qt";
  if (!category.empty() && category != "default") text += " (" + std::string(category) + ")";
  diagnostic(level_of(type), subsystem, text + ": " + message.toStdString());
  // Qt ends the process after a fatal message.
  if (type == QtFatalMsg) close_station_log();
}

}  // namespace

void route_qt_messages() { qInstallMessageHandler(on_qt_message); }
