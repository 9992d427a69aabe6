#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Cuts the byte stream from the port into lines ending in LF. A line that grows past
// kMaxLine bytes without an LF is dropped up to and including its next LF.
class LineFramer {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;

  explicit LineFramer(std::size_t max_line = kMaxLine);

  void feed(std::string_view bytes);
  // The next complete line, LF included, or nothing until more bytes arrive.
  std::optional<std::string> next_line();
  // Drops every byte held (the input discard after a body reading) and returns them. The
  // rest of an overlong line that is being dropped is still dropped up to its LF.
  std::string discard();
  // How many overlong lines began to be dropped since the last call.
  std::size_t take_overflow_count();

 private:
  std::size_t max_line_;
  std::string buffer_;
  std::size_t start_ = 0;       // first unconsumed byte of buffer_
  std::size_t tail_start_ = 0;  // first byte of the unfinished line; complete lines lie before
  bool skipping_ = false;       // dropping the rest of an overlong line
  std::size_t overflow_count_ = 0;
};
