#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The device simulator (tools/device_sim) as a child process of a test. The constructor starts it
// with the given arguments and waits for the port it announces; the destructor ends it with
// SIGTERM and reaps it. Its stdin is a pipe held here and it runs with --exit-on-stdin-eof, so it
// also ends when the test process dies.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args);
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The pty slave path to open as the device's serial port.
  const std::string& port() const { return port_; }

  // Waits for the simulator to end by itself (script `close`, a `wait` timeout): its exit code,
  // 128 + the signal number when a signal ended it, or nothing when it still runs after timeout.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  void stop();

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  std::string port_;
  std::optional<int> exit_code_;
};

// The bytes of the file at `path` as soon as it holds at least `min_size` of them, or whatever it
// holds (possibly nothing) once `timeout` has passed. Meant for the simulator's --record file.
std::string wait_for_file_bytes(const std::string& path, std::size_t min_size,
                                std::chrono::milliseconds timeout);
