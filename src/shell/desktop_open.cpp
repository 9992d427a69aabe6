#include "shell/desktop_open.h"

#include <QProcess>
#include <QStandardPaths>

#include "common/diagnostics.h"

namespace {

// Negative, so these two cannot clash with a program's exit codes, which run from 0 to 255.
constexpr int kNotStarted = -1;
constexpr int kCrashed = -2;
// xdg-open's own exit codes.
constexpr int kFileMissing = 2;
constexpr int kNoTool = 3;
constexpr int kActionFailed = 4;

QString failure_text(const QString& file, int exit_code) {
  const QString start = QString("Cannot open %1: ").arg(file);
  switch (exit_code) {
    case kNotStarted:
      return start +
             "the desktop's file opener, xdg-open, is not installed. Install the package "
             "xdg-utils, and a spreadsheet program for XLSX files: libreoffice-calc or "
             "gnumeric.";
    case kCrashed:
      return start + "xdg-open stopped before it was done.";
    case kFileMissing:
      return start + "the file is not there any more.";
    case kNoTool:
    case kActionFailed:
      return start +
             "the desktop has no program for this file. For XLSX files, install the "
             "package libreoffice-calc or gnumeric.";
    default:
      return start + QString("xdg-open ended with %1.").arg(exit_code);
  }
}

void say_failure(const std::function<void(const QString&)>& tell, const QString& file,
                 int exit_code) {
  const QString text = failure_text(file, exit_code);
  log_warning(Subsystem::Export, text.toStdString());
  tell(text);
}

}  // namespace

void open_with_desktop(const QString& file, std::function<void(const QString&)> tell) {
  const QString opener = QStandardPaths::findExecutable("xdg-open");
  if (opener.isEmpty()) {
    say_failure(tell, file, kNotStarted);
    return;
  }
  // Lives until xdg-open ends, which may be when the spreadsheet program closes.
  auto* process = new QProcess;
  process->setProgram(opener);
  // Passed as one argument without a shell, so spaces in the name need no quoting.
  process->setArguments({file});
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(process, &QProcess::finished, process,
                   [process, file, tell](int exit_code, QProcess::ExitStatus status) {
                     process->deleteLater();
                     // The exit code means nothing after a crash, so it is replaced before the
                     // test for 0.
                     if (status != QProcess::NormalExit) exit_code = kCrashed;
                     if (exit_code != 0) say_failure(tell, file, exit_code);
                   });
  QObject::connect(process, &QProcess::errorOccurred, process,
                   [process, file, tell](QProcess::ProcessError error) {
                     // A crash also emits finished, which reports it; handling it here as well
                     // would tell the user twice. A failed start emits no finished, so this
                     // handler must clean up and report.
                     if (error != QProcess::FailedToStart) return;
                     process->deleteLater();
                     say_failure(tell, file, kNotStarted);
                   });
  // Comes after both connections, so that a failure during the start is not missed.
  process->start();
}
