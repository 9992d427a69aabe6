#include "device_settings/handlers/frame_handlers.h"

#include <mutex>
#include <optional>

namespace {

constexpr std::uint8_t kWriteAcknowledgement = 0x02;
constexpr std::uint8_t kConfigurationReport = 0x01;

// Encoders yield hex text; replies written at once need the bytes.
void write_command_now(PassContext& context, const std::string& hex) {
  // value() throws on invalid hex, so only encoder output may be passed in.
  write_now(context, protocol::hex_to_bytes(hex).value());
}

std::optional<std::string> status_text(std::uint8_t status) {
  switch (status) {
    case 0x00:
      return "Success";
    case 0x01:
      return "Fail";
    default:
      return std::nullopt;
  }
}

void on_write_acknowledgement(const protocol::Frame& frame, PassContext& context) {
  if (const auto text = status_text(static_cast<std::uint8_t>(frame.payload.at(0))))
    context.screen.set_write_status(*text);
  // A device that answers the request follows every write with a fresh report.
  write_command_now(context, protocol::read_configuration_request());
}

struct ModeCode {
  const char* code;
  Tick tick;
};
std::optional<ModeCode> mode_of(std::uint8_t mode) {
  switch (mode) {
    case 0x00:
      return ModeCode{"00", Tick::Surface};
    case 0x01:
      return ModeCode{"01", Tick::Body};
    case 0x02:
      return ModeCode{"02", Tick::Counter};
    default:
      return std::nullopt;
  }
}

struct UnitCode {
  const char* code;
  Tick tick;
  int unit_flag;
  const char* log_unit;
  const char* header;
};
std::optional<UnitCode> unit_of(std::uint8_t unit) {
  switch (unit) {
    case 0x00:
      return UnitCode{"00", Tick::Celsius, 1, "°C", "Temperature-(°C)"};
    case 0x01:
      return UnitCode{"01", Tick::Fahrenheit, 0, "°F", "Temperature-(°F)"};
    default:
      return std::nullopt;
  }
}

// Tenths of a degree with exactly one decimal: 375 -> "37.5", 0 -> "0.0".
std::string alarm_text(unsigned tenths) {
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Byte 0 is the unit, byte 1 the mode, and bytes 2 and 3 the alarm in tenths, low byte first: 0x77
// and 0x01 give 119 + 256 = 375, shown as "37.5". An unknown mode or unit leaves its mirror fields
// and ticks alone.
void apply_configuration_report(const std::string& payload, PassContext& context) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(payload.at(i)); };
  SharedDeviceState& device = context.device;
  if (const auto mode = mode_of(byte(1))) {
    {
      // Released before the screen call, which may wait for the UI thread when a batch is full.
      std::lock_guard lock(device.mirror_mutex);
      device.mirror.mode = mode->code;
    }
    context.screen.set_tick(mode->tick, true);
  }
  if (const auto unit = unit_of(byte(0))) {
    {
      // One lock covers the three unit fields, so whoever takes the mutex sees them agree.
      std::lock_guard lock(device.mirror_mutex);
      device.mirror.log_unit = unit->log_unit;
      device.mirror.unit_flag = unit->unit_flag;
      device.mirror.unit = unit->code;
    }
    context.screen.set_tick(unit->tick, true);
    context.screen.set_temperature_header(unit->header);
  }
  context.screen.prepend_alarm_entry(alarm_text(byte(2) + 256u * byte(3)));
}

// Any command of this length sets the read status and gets the replies; only a configuration
// report is applied. A failed reply does not stop that: handle_line checks port_failed afterwards.
void on_length9_frame(const protocol::Frame& frame, PassContext& context) {
  context.screen.set_read_status("Success");
  write_command_now(context, protocol::rm_command());
  write_command_now(context, protocol::rm_command());
  if (frame.command == kConfigurationReport) apply_configuration_report(frame.payload, context);
}

}  // namespace

void on_frame(const protocol::Frame& frame, PassContext& context) {
  if (frame.length == 9) return on_length9_frame(frame, context);
  if (frame.command == kWriteAcknowledgement) on_write_acknowledgement(frame, context);
}
