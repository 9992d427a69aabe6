/*
 * Writes prefixed lines to stderr, one at a time under a lock, and replaces control characters in
 * text meant for them.
 */
#include "site_view/view_log.h"

#include <cstdio>
#include <mutex>
#include <string>

void view_log(std::string_view line) {
  static std::mutex mutex;
  const std::lock_guard lock(mutex);
  std::fprintf(stderr, "meridal-site-view: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

std::string printable(std::string_view text) {
  std::string out;
  // Keeps at most 200 bytes; the unsigned cast lets UTF-8 bytes from 0x80 up pass.
  for (const char c : text.substr(0, 200))
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return out;
}
