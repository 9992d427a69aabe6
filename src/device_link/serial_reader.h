#pragma once
#include <QObject>
#include <QSerialPort>
#include <memory>
#include <string>

#include "device_link/line_framer.h"
#include "device_link/reader_pass.h"
#include "shell/posted_screen.h"

// One reader run (thread_function): owns its port on its own thread, event-driven, so it
// sleeps while the device is silent and can be stopped from the UI thread.
class SerialReader : public QObject, private PortAccess {
  Q_OBJECT
 public:
  SerialReader(std::string port_name, std::uint64_t generation);

 public slots:
  void thread_function();
  void stop();

 private:
  bool write_now(std::string_view bytes) override;
  bool discard_input() override;

  void on_ready_read();
  void on_error(QSerialPort::SerialPortError error);
  void end_on_failure(const QString& what);
  void finish();

  std::string port_name_;
  QSerialPort* port_ = nullptr;
  PostedScreen screen_;
  ReaderRun run_;
  PassContext context_;
  LineFramer framer_;
  bool ended_ = false;
};
