#pragma once
#include <QObject>
#include <QSerialPort>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>

#include "device_link/line_framer.h"
#include "device_link/reader/posted_screen.h"
#include "device_link/reader/reader_pass.h"

// One reader run, living on its reader thread: owns its port, event-driven, so it sleeps
// while the device is silent.
using PortOpenFlag = std::atomic<bool>;

class SerialReader : public QObject, private PortAccess {
  Q_OBJECT
 public:
  // replaces_another: the run takes over from a reader that was stopped for it, so a port
  // that does not open must show that no reader runs any more.
  // port_open: raised while this run's port is open, for the UI thread to read.
  SerialReader(std::string port_name, ReaderWorld world, ScreenChanges& screen,
               std::shared_ptr<const ReplacedFlag> replaced, bool replaces_another,
               std::shared_ptr<PortOpenFlag> port_open);

  // Opens the port and sends the first command; false when the run has already ended.
  bool thread_function();
  // Closes the port if it is still open (the run was stopped).
  void release_port();

 private:
  bool write_now(std::string_view bytes) override;
  std::optional<std::size_t> discard_input() override;

  void on_ready_read();
  void on_error(QSerialPort::SerialPortError error);
  void end_on_failure(const QString& what);
  void finish();

  std::string port_name_;
  bool replaces_another_;
  std::shared_ptr<PortOpenFlag> port_open_;
  QSerialPort* port_ = nullptr;
  PostedScreen screen_;
  ReaderRun run_;
  PassContext context_;
  LineFramer framer_;
  bool ended_ = false;
};

// The thread of one reader run. Owned by the UI thread, which stops it (stop) and deletes it
// once it has finished; the run itself, port included, is gone before finished() is emitted.
class ReaderThread : public QThread {
 public:
  ReaderThread(std::string port_name, ReaderWorld world, ScreenChanges& screen,
               std::shared_ptr<const ReplacedFlag> replaced, bool replaces_another,
               std::shared_ptr<PortOpenFlag> port_open);
  // Any thread: ends the run at its next return to the event loop, or before it starts one.
  void stop();

 protected:
  void run() override;

 private:
  std::string port_name_;
  ReaderWorld world_;
  ScreenChanges& screen_;
  std::shared_ptr<const ReplacedFlag> replaced_;
  bool replaces_another_;
  std::shared_ptr<PortOpenFlag> port_open_;
};
