#pragma once
#include <chrono>
#include <string>
#include <string_view>

// A pseudo-terminal pair in raw mode: the test plays the device on the master side; the
// station opens slave_path() like a serial port.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave_path() const { return slave_path_; }
  void send(std::string_view bytes);
  // Whatever the station has written, gathered until at least min_bytes arrived or the time is up.
  std::string receive(std::size_t min_bytes, std::chrono::milliseconds timeout);
  // Everything the station writes within the time.
  std::string receive_for(std::chrono::milliseconds quiet);
  // The device is unplugged: the station's next read fails.
  void close_master();

 private:
  int master_ = -1;
  std::string slave_path_;
};
