#include "device_link/reader/reader.h"

#include <QCoreApplication>
#include <chrono>
#include <thread>

#include "common/diagnostics.h"
#include "common/station_assert.h"
#include "common/thread_checks.h"
#include "device_link/reader/serial_reader.h"

DeviceReader::DeviceReader(ReaderWorld world, ScreenChanges& screen)
    : world_(world), screen_(screen) {}

DeviceReader::~DeviceReader() {
  if (!thread_) return;
  stop_for_exit(QCoreApplication::instance() != nullptr);
  if (!thread_) return;  // its end was handled meanwhile
  thread_->wait();
  delete thread_;
}

// The reader's thread has finished: let its thread object go, and with it a finished handler
// still queued for it, so no handler outlives the reader.
void DeviceReader::forget_ended_reader(bool inside_its_handler) {
  thread_->wait();
  if (inside_its_handler)
    thread_->deleteLater();
  else
    delete thread_;
  thread_ = nullptr;
}

void DeviceReader::assert_state() const {
  station_assert(!next_port_ || thread_);  // only a reader being replaced has a next port
  station_assert(!thread_ || (replaced_ && port_open_));
}

void DeviceReader::on_ended(ReaderThread* thread) {
  ui_thread_only();
  if (thread != thread_) return;
  forget_ended_reader(true);
  if (next_port_) {
    const std::string next = *next_port_;
    next_port_.reset();
    launch(next, next_replaces_running_);
  }
  assert_state();
}

void DeviceReader::launch(const std::string& port_name, bool replaces_another) {
  replaced_ = std::make_shared<ReplacedFlag>(false);
  port_open_ = std::make_shared<PortOpenFlag>(false);
  auto* thread =
      new ReaderThread(port_name, world_, screen_, replaced_, replaces_another, port_open_);
  // Connected before the start, so no way of ending goes unnoticed. The thread object lives
  // on the UI thread, so the handler runs there.
  QObject::connect(
      thread, &QThread::finished, thread, [this, thread] { on_ended(thread); },
      Qt::QueuedConnection);
  thread_ = thread;
  port_name_ = port_name;
  thread->start();
  assert_state();
}

bool DeviceReader::running() const { return thread_ && !thread_->isFinished(); }

std::optional<std::string> DeviceReader::connected_port() const {
  if (running() && *port_open_) return port_name_;
  return std::nullopt;
}

void DeviceReader::start(const std::string& port_name) {
  ui_thread_only();
  assert_state();
  if (thread_ && thread_->isFinished()) {
    // Ended, and its finished handler has not run yet: handle the end here. A reader that
    // ended by itself keeps its last changes.
    const bool replaces = next_port_.has_value() && next_replaces_running_;
    next_port_.reset();
    forget_ended_reader(false);
    return launch(port_name, replaces);
  }
  if (!thread_) return launch(port_name, false);
  if (next_port_) {
    next_port_ = port_name;
    return;
  }
  if (port_name_ == port_name) return;
  log_info(Subsystem::Link, "port " + port_name_ + " replaced by " + port_name);
  next_port_ = port_name;
  next_replaces_running_ = true;
  replaced_->store(true);
  thread_->stop();
  assert_state();
}

void DeviceReader::stop_for_exit(bool take_posted_changes) {
  ui_thread_only();
  if (!thread_) return;
  next_port_.reset();
  thread_->stop();
  if (!take_posted_changes) {
    thread_->wait(1000);
    return;
  }
  while (running()) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
