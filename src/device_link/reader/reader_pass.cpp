#include "device_link/reader/reader_pass.h"

#include <ctime>
#include <optional>

#include "common/date_time_text.h"
#include "common/diagnostics.h"
#include "device_link/protocol.h"
#include "device_settings/handlers/frame_handlers.h"
#include "device_settings/handlers/wifi_handlers.h"
#include "records/handlers/reading_handler.h"

void send_pending_command(PassContext& context) {
  std::string hex;
  if (!context.device.take_pending_command(hex)) return;
  // Every queued text comes from an encoder, so it is always valid hex.
  write_now(context, protocol::hex_to_bytes(hex).value_or(std::string()));
  if (context.port_failed) return;  // the reader ends; nothing was sent to clear for
  ScreenChanges& screen = context.screen;
  for (Tick tick : {Tick::Celsius, Tick::Fahrenheit, Tick::Surface, Tick::Body, Tick::Counter})
    screen.set_tick(tick, false);
  screen.clear_alarm_entry();
  screen.set_write_status("");
  screen.set_read_status("");
  screen.set_wifi_status("");
  screen.set_url_status("");
  screen.set_post_status("");
}

namespace {

// Readings reach the log only as the band counts, never with a temperature or a person.
std::string band_counts_text(const BandCounters& counters) {
  return "LOW " + std::to_string(counters.low_count) + ", NORMAL " +
         std::to_string(counters.normal_count) + ", SLIGHT " +
         std::to_string(counters.slight_count) + ", HIGH " + std::to_string(counters.high_count);
}

void check_frame(std::string_view line, PassContext& context) {
  if (const auto frame = protocol::validate_frame(line))
    on_frame(*frame, context);
  else if (protocol::has_frame_header(line))
    log_counted(Level::Warning, Subsystem::Link, "dropped a frame that failed its checks");
}

// The discard after a body reading is the device's protocol; readings it takes with it are
// told, so that the people measured then are measured again.
void report_dropped_readings(std::size_t count, PassContext& context) {
  log_counted(Level::Warning, Subsystem::Link,
              "a body reading that came in while the one before was being taken was dropped "
              "with the rest of the input",
              count);
  const std::time_t now = std::time(nullptr);
  context.screen.report_dropped_readings(count, time_text(now) + " on " + date_text(now));
}

void finish_body_reading(std::string_view line, PassContext& context) {
  const std::optional<std::string> temperature = protocol::body_reading_temperature(line);
  if (!temperature) return;
  handle_body_reading(*temperature, context);
  log_info(Subsystem::Store,
           "body reading; band counts since start-up: " + band_counts_text(context.state.counters));
  const std::optional<std::size_t> dropped = context.port.discard_input();
  if (!dropped) {
    context.port_failed = true;
    return;
  }
  if (*dropped > 0) report_dropped_readings(*dropped, context);
  context.screen.show_identity_captions();
}

}  // namespace

void handle_line(std::string_view line, PassContext& context) {
  ScreenChanges& screen = context.screen;
  screen.set_indicator(Indicator::C, IndicatorState::Yellow);
  screen.set_indicator(Indicator::D, IndicatorState::Yellow);

  // Every check sees every line, in this order: a line may match more than one.
  if (protocol::is_wifi_connected(line)) on_wifi_connected(context);
  if (protocol::is_wifi_disconnected(line)) on_wifi_disconnected(context);
  screen.set_indicator(Indicator::D, IndicatorState::Blue);
  if (protocol::is_scan_count_two_digit(line)) on_scan_count(context);
  if (protocol::is_scan_count_one_digit(line)) on_scan_count(context);
  if (protocol::is_scan_error(line)) on_scan_error_flags(context);
  if (protocol::is_scan_error(line)) on_scan_error_message(context);
  if (context.state.scan_listing_open) on_listing_line(line, context);
  check_frame(line, context);
  if (context.port_failed) return;  // a reply could not be written: the reader ends
  if (protocol::is_url_post_failure(line)) on_url_post_failure(context);
  if (protocol::is_url_set_success(line)) on_url_set_success(context);
  if (protocol::is_url_post_success(line)) on_url_post_success(context);
  if (protocol::is_mac_line(line)) screen.set_mac_text(protocol::mac_text(line));
  finish_body_reading(line, context);
}
