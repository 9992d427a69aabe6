#include "device_link/reader/serial_reader.h"

#include <poll.h>
#include <unistd.h>

#include "common/date_time_text.h"
#include "common/diagnostics.h"
#include "device_link/protocol.h"

namespace {
// Lines handled before the screen changes gathered so far are posted, during a burst.
constexpr int kLinesPerBatch = 256;
// Bytes read to be counted at one input discard at most; the rest is dropped uncounted.
constexpr std::size_t kMostCountedAtADiscard = 1024 * 1024;

// Whether the port's line has hung up (the device unplugged or switched off). Asked of the
// port itself: the error text Qt gives a read that found no more bytes comes from whatever
// errno the thread last left, such as a full disk's.
bool hung_up(const QSerialPort& port) {
  pollfd line{static_cast<int>(port.handle()), POLLIN, 0};
  return ::poll(&line, 1, 0) == 1 && (line.revents & POLLHUP) != 0;
}

// A timeout or an unsupported operation leaves the port usable, so the run goes on; any code not
// listed here ends it.
bool is_serial_failure(QSerialPort::SerialPortError error) {
  switch (error) {
    case QSerialPort::NoError:
    case QSerialPort::TimeoutError:
    case QSerialPort::UnsupportedOperationError:
      return false;
    default:
      return true;
  }
}
}  // namespace

SerialReader::SerialReader(std::string port_name, ReaderWorld world, ScreenChanges& screen,
                           std::shared_ptr<const ReplacedFlag> replaced, bool replaces_another,
                           std::shared_ptr<PortOpenFlag> port_open)
    : port_name_(std::move(port_name)),
      replaces_another_(replaces_another),
      port_open_(std::move(port_open)),
      screen_(screen, world.room, std::move(replaced)),
      context_{screen_, *this, run_, world.device, world.state, world.readings} {}

bool SerialReader::thread_function() {
  port_ = new QSerialPort(this);
  port_->setPortName(QString::fromStdString(port_name_));
  port_->setBaudRate(QSerialPort::Baud115200);
  port_->setDataBits(QSerialPort::Data8);
  port_->setParity(QSerialPort::NoParity);
  port_->setStopBits(QSerialPort::OneStop);
  port_->setFlowControl(QSerialPort::NoFlowControl);
  if (!port_->open(QIODevice::ReadWrite)) {
    log_error(Subsystem::Link,
              "cannot open " + port_name_ + ": " + port_->errorString().toStdString());
    if (replaces_another_) {
      // The reader this one replaced is gone: no reader runs now.
      screen_.set_indicator(Indicator::C, IndicatorState::Red);
      screen_.set_port_status("Not connected");
      screen_.flush();
    }
    finish();
    return false;
  }
  log_info(Subsystem::Link, "opened " + port_name_);
  *port_open_ = true;
  connect(port_, &QSerialPort::readyRead, this, &SerialReader::on_ready_read);
  connect(port_, &QSerialPort::errorOccurred, this, &SerialReader::on_error);
  screen_.set_port_status("Connected");
  screen_.report_device_connected();
  context_.device.queue_command(protocol::read_configuration_request());
  run_ = ReaderRun{};
  send_pending_command(context_);
  if (context_.port_failed) {
    end_on_failure("write failed");
    return false;
  }
  screen_.flush();
  return true;
}

void SerialReader::on_ready_read() {
  if (ended_) return;
  const QByteArray bytes = port_->readAll();
  framer_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  int lines = 0;
  while (const auto line = framer_.next_line()) {
    handle_line(*line, context_);
    if (!context_.port_failed) send_pending_command(context_);
    if (context_.port_failed) return end_on_failure("write or discard failed");
    // A port call made while handling the line can raise errorOccurred at once, and on_error then
    // ends the run before control comes back here.
    if (ended_) return;
    if (++lines % kLinesPerBatch == 0) screen_.flush();
  }
  if (const std::size_t overlong = framer_.take_overflow_count())
    log_counted(Level::Warning, Subsystem::Link,
                "dropped a line longer than " + std::to_string(LineFramer::kMaxLine) +
                    " bytes without a line end",
                overlong);
  screen_.flush();
}

// True means the port took every byte, not that the device received them; a short count is a
// failure. The flush can itself raise an error that ends the run, hence the last look at ended_.
bool SerialReader::write_now(std::string_view bytes) {
  if (ended_ || !port_->isOpen()) return false;
  const qint64 written = port_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (written != static_cast<qint64>(bytes.size())) return false;
  port_->flush();
  return !ended_;
}

std::optional<std::size_t> SerialReader::discard_input() {
  std::string dropped = framer_.discard();
  if (ended_ || !port_->isOpen()) return std::nullopt;
  // What the port received and the reader has not read yet is dropped too, from Qt's buffer
  // and from the driver's (the port does not block): read here first, so that it is counted.
  const QByteArray unread = port_->readAll();
  dropped.append(unread.constData(), static_cast<std::size_t>(unread.size()));
  char chunk[4096];
  for (ssize_t got = 0; dropped.size() < kMostCountedAtADiscard &&
                        (got = ::read(static_cast<int>(port_->handle()), chunk, sizeof chunk)) > 0;)
    dropped.append(chunk, static_cast<std::size_t>(got));
  if (!port_->clear(QSerialPort::Input)) return std::nullopt;
  return protocol::body_reading_lines(dropped);
}

void SerialReader::on_error(QSerialPort::SerialPortError error) {
  if (ended_ || !is_serial_failure(error)) return;
  end_on_failure(hung_up(*port_) ? QString("the line hung up (the device was unplugged or "
                                           "switched off)")
                                 : port_->errorString());
}

void SerialReader::end_on_failure(const QString& what) {
  if (ended_) return;
  log_error(Subsystem::Link, "serial failure on " + port_name_ + ": " + what.toStdString());
  screen_.set_indicator(Indicator::C, IndicatorState::Red);
  const std::time_t now = wall_clock_now();
  screen_.report_device_lost(time_text(now) + " on " + date_text(now));
  screen_.flush();
  finish();
}

void SerialReader::release_port() {
  *port_open_ = false;
  if (!port_ || !port_->isOpen()) return;
  port_->close();
  log_info(Subsystem::Link, "port " + port_name_ + " closed");
}

void SerialReader::finish() {
  ended_ = true;
  *port_open_ = false;
  if (port_ && port_->isOpen()) port_->close();
  QThread::currentThread()->quit();
}

ReaderThread::ReaderThread(std::string port_name, ReaderWorld world, ScreenChanges& screen,
                           std::shared_ptr<const ReplacedFlag> replaced, bool replaces_another,
                           std::shared_ptr<PortOpenFlag> port_open)
    : port_name_(std::move(port_name)),
      world_(world),
      screen_(screen),
      replaced_(std::move(replaced)),
      replaces_another_(replaces_another),
      port_open_(std::move(port_open)) {}

// quit() ends a running event loop; the interruption request is what run() checks before starting
// one.
void ReaderThread::stop() {
  requestInterruption();
  quit();
}

void ReaderThread::run() {
  SerialReader reader(port_name_, world_, screen_, replaced_, replaces_another_, port_open_);
  // A stop that came while the port was opening ends the run here; one that comes later
  // ends the event loop.
  if (reader.thread_function() && !isInterruptionRequested()) exec();
  reader.release_port();
}
