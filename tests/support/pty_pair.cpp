/*
 * Opens a pseudo-terminal master, sets it raw and moves bytes over it for a test that plays the
 * device. send() keeps going until all bytes are written, while receive() polls against a deadline
 * and returns what it has, which may be less than asked or more.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("cannot open a pseudo-terminal");
  slave_path_ = ptsname(master_);
  termios raw{};
  // Raw mode turns off echo and line editing, so sent bytes do not come back to receive() and
  // newlines pass unchanged.
  tcgetattr(master_, &raw);
  cfmakeraw(&raw);
  tcsetattr(master_, TCSANOW, &raw);
}

PtyPair::~PtyPair() { close_master(); }

void PtyPair::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      pollfd writable{master_, POLLOUT, 0};
      poll(&writable, 1, 100);
      continue;
    }
    // A write may take only part: if 6 of 10 bytes went, the loop goes on with the last 4.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string PtyPair::receive(std::size_t min_bytes, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < min_bytes) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{master_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which ends the loop.
    if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    // EIO while no one holds the slave open: wait for the station to open it.
    if (n <= 0) usleep(10000);
  }
  return got;
}

std::string PtyPair::receive_for(std::chrono::milliseconds quiet) {
  // The largest size_t can't be reached, so only the time ends the wait.
  return receive(static_cast<std::size_t>(-1), quiet);
}

void PtyPair::close_master() {
  if (master_ >= 0) ::close(master_);
  // Lets the destructor run after a test's own call without closing the descriptor twice.
  master_ = -1;
}
