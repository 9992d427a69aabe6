#include "device_link/line_framer.h"

#include <utility>

namespace {
// Consumed bytes are removed from the front only once they are this many and at least half
// the buffer, so each byte is moved a bounded number of times.
constexpr std::size_t kCompactAfter = 4096;
}  // namespace

LineFramer::LineFramer(std::size_t max_line) : max_line_(max_line) {}

// Every byte is looked at once here: complete lines are appended whole and the unfinished
// tail is checked against the limit, so next_line never searches an incomplete line again.
void LineFramer::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t lf = bytes.find('\n');
    if (skipping_) {
      if (lf == std::string_view::npos) return;
      skipping_ = false;
      bytes.remove_prefix(lf + 1);
      continue;
    }
    const std::size_t held = buffer_.size() - tail_start_;
    const std::size_t before_lf = lf == std::string_view::npos ? bytes.size() : lf;
    if (held + before_lf > max_line_) {
      buffer_.resize(tail_start_);
      ++overflow_count_;
      skipping_ = true;
      continue;  // the skip above drops the rest up to and including the LF
    }
    if (lf == std::string_view::npos) {
      buffer_.append(bytes);
      return;
    }
    buffer_.append(bytes.substr(0, lf + 1));
    tail_start_ = buffer_.size();
    bytes.remove_prefix(lf + 1);
  }
}

std::optional<std::string> LineFramer::next_line() {
  if (start_ == tail_start_) return std::nullopt;
  const std::size_t end = buffer_.find('\n', start_) + 1;
  std::string line = buffer_.substr(start_, end - start_);
  start_ = end;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = tail_start_ = 0;
  } else if (start_ >= kCompactAfter && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    tail_start_ -= start_;
    start_ = 0;
  }
  return line;
}

// An overlong line being dropped stays dropped: its remaining bytes up to the LF still belong
// to it, and dropping them keeps the promise that they never form a line.
std::string LineFramer::discard() {
  std::string dropped = buffer_.substr(start_);
  buffer_.clear();
  start_ = tail_start_ = 0;
  return dropped;
}

std::size_t LineFramer::take_overflow_count() { return std::exchange(overflow_count_, 0); }
