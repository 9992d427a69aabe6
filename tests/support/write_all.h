#pragma once
#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

// Writes every byte to a non-blocking descriptor, waiting while the peer's buffer is full.
inline void write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else {
      pollfd out{fd, POLLOUT, 0};
      poll(&out, 1, 100);
    }
  }
}
