#include "shell/qt_messages.h"

#include <QString>
#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace {

std::mutex warning_mutex;
std::string newest_warning;
std::atomic<void (*)(const std::string&)> fatal_ending{nullptr};

Level level_of(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
    case QtInfoMsg:
      return Level::Info;
    case QtWarningMsg:
      return Level::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
      break;
  }
  return Level::Error;
}

void on_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The category can be null, which a string_view must not be built from.
  const std::string_view category = context.category ? context.category : "";
  const Subsystem subsystem =
      category.starts_with("qt.serialport") ? Subsystem::Link : Subsystem::StartUp;
  std::string text = "Qt";
  if (!category.empty() && category != "default") text += " (" + std::string(category) + ")";
  const Level level = level_of(type);
  diagnostic(level, subsystem, text + ": " + message.toStdString());
  if (level != Level::Info) {
    const std::lock_guard lock(warning_mutex);
    newest_warning = message.toStdString();
  }
  if (type != QtFatalMsg) return;
  // The pointer is loaded once, so a reset to nullptr between test and call does no harm.
  if (auto* end = fatal_ending.load()) end(message.toStdString());
  // Qt ends the process after a fatal message.
  close_station_log();
}

}  // namespace

void route_qt_messages() { qInstallMessageHandler(on_qt_message); }

std::string last_qt_warning() {
  const std::lock_guard lock(warning_mutex);
  return newest_warning;
}

void end_fatal_qt_messages_with(void (*end)(const std::string& message)) { fatal_ending = end; }
