/*
 * Turns a signal into an ordinary call of end: the handler writes its number to one socket, and
 * the notifier reads it from the other.
 */
#include "shell/ending_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cstring>
#include <stdexcept>

namespace {

int signal_sockets[2] = {-1, -1};

void write_signal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  // The handler can interrupt code that is about to check errno, so the write must not change it.
  const int saved_errno = errno;
  [[maybe_unused]] const ssize_t ignored = ::write(signal_sockets[0], &byte, 1);
  errno = saved_errno;
}

}  // namespace

void end_on_signals(std::function<void(const std::string&)> end) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_sockets) != 0)
    throw std::runtime_error(std::string("cannot watch for signals: ") + std::strerror(errno));
  auto* notifier = new QSocketNotifier(signal_sockets[1], QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [end] {
    unsigned char byte = 0;
    if (::read(signal_sockets[1], &byte, 1) != 1) return;
    // For SIGTERM the abbreviation is "TERM", so end gets "SIGTERM".
    end(std::string("SIG") + sigabbrev_np(byte));
  });
  struct sigaction action {};
  action.sa_handler = write_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Installed last, when the sockets and the notifier are ready.
  for (const int number : {SIGTERM, SIGHUP, SIGINT}) ::sigaction(number, &action, nullptr);
}
