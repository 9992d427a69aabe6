/*
 * Formats times as local-time text through one helper.
 */
#include "common/date_time_text.h"

namespace {
std::string local_format(std::time_t when, const char* format) {
  std::tm local{};
  // Unlike localtime, this shares no static buffer between threads.
  localtime_r(&when, &local);
  char text[32];
  // Text that does not fit gives length 0, so an empty string.
  const std::size_t length = std::strftime(text, sizeof text, format, &local);
  return std::string(text, length);
}
}  // namespace

std::string date_text(std::time_t when) { return local_format(when, "%d-%m-%Y"); }
std::string time_text(std::time_t when) { return local_format(when, "%H:%M:%S"); }
std::string today_text() { return date_text(std::time(nullptr)); }
