#include "device_link/reader.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <optional>

#include "device_link/serial_reader.h"
#include "shell/posted_screen.h"

namespace {

struct RunningReader {
  QPointer<QThread> thread;
  QPointer<SerialReader> reader;
  std::string port_name;
  std::uint64_t generation = 0;
};
RunningReader running;
// The port a replacement will open once the old reader has ended.
std::optional<std::string> replacement;

void launch(const std::string& port_name) {
  running.generation += 1;
  auto* thread = new QThread;
  auto* reader = new SerialReader(port_name, running.generation);
  reader->moveToThread(thread);
  QObject::connect(thread, &QThread::started, reader, &SerialReader::thread_function);
  QObject::connect(thread, &QThread::finished, reader, &QObject::deleteLater);
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  running.thread = thread;
  running.reader = reader;
  running.port_name = port_name;
  thread->start();
}

}  // namespace

bool reader_running() { return running.thread && !running.thread->isFinished(); }

void start_reader(const std::string& port_name) {
  // While a reader is being replaced, the newest OK decides which port comes next.
  if (replacement) {
    replacement = port_name;
    return;
  }
  if (!reader_running()) return launch(port_name);
  if (running.port_name == port_name) return;
  // Replace: nothing the old reader still posts is applied, and the new one starts only
  // after the old thread has released its port and ended, back on the UI thread.
  revoke_generations_up_to(running.generation);
  replacement = port_name;
  QObject::connect(running.thread, &QThread::finished, QCoreApplication::instance(), [] {
    const std::string next = *replacement;
    replacement.reset();
    launch(next);
  });
  QMetaObject::invokeMethod(running.reader, &SerialReader::stop, Qt::QueuedConnection);
}
