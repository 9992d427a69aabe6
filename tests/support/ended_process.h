#pragma once
// What a test reads of a station process it started: its files and how it ended.
#include <poll.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "support/eventually.h"

inline std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The station log's last line in the working folder.
inline std::string last_log_line() {
  std::string text = file_text("logs/station.log");
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Whether the station log in the working folder says these words within the time.
inline bool log_says(const std::string& words, std::chrono::milliseconds limit) {
  return eventually([&] { return file_text("logs/station.log").find(words) != std::string::npos; },
                    limit);
}

// Its exit code, or 128 + the signal that ended it; -1 while it runs on past the time.
// Woken by its end (its pidfd turns readable).
inline int exit_status_within(pid_t pid, std::chrono::milliseconds limit) {
  // Through syscall(): Debian 12's <sys/pidfd.h> declares pidfd_open without C linkage.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (ended >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pollfd watch{ended, POLLIN, 0};
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const int woken = poll(&watch, 1, static_cast<int>(std::max<long long>(0, left.count())));
      if (woken >= 0 || errno != EINTR) break;
    }
    close(ended);
  }
  // Without a pidfd (a kernel before 5.3) its end is polled for instead.
  int status = 0;
  pid_t done = 0;
  const auto reaped = [&] { return (done = waitpid(pid, &status, WNOHANG)) != 0; };
  if (!eventually(reaped, ended >= 0 ? std::chrono::milliseconds(0) : limit) || done != pid)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
