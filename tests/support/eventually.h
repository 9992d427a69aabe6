#pragma once
// Waiting for an outcome that no code of the test's signals (a file's text, another process,
// a server's figures): polled until it holds or a generous bound passes, so a loaded machine
// has time and a fast one does not wait.
#include <chrono>
#include <functional>
#include <thread>

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(90),
                       std::chrono::microseconds step = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}
