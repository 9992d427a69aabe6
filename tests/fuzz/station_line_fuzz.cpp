// libFuzzer target over everything that reads device bytes: the framer, the line rules,
// frame validation and the frame handlers, the scan listing, the Wi-Fi and URL handlers and
// the reading handler (whose store writes fail fast here: the file's folder does not exist).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/app_state.h"
#include "device_link/line_framer.h"
#include "device_link/protocol.h"
#include "device_link/reader/reader_pass.h"
#include "records/reading_spool.h"

namespace {

// Touches every text it gets, so a bad view or a dangling string shows up under ASan.
class ConsumingScreen : public ScreenChanges {
 public:
  std::size_t seen = 0;
  void take(const std::string& text) { seen += text.size() + (text.empty() ? 0 : text.back()); }
  void set_indicator(Indicator, IndicatorState s) override { seen += int(s); }
  void set_mac_text(const std::string& t) override { take(t); }
  void set_tile_value(ValueTile, const std::string& t) override { take(t); }
  void set_temperature_value(const std::string& t, const std::string& c) override { take(t + c); }
  void set_temperature_header(const std::string& t) override { take(t); }
  void add_record_row(const TableRow& row) override {
    take(row.stored.record.temp + row.stored.record.status + row.save_error);
  }
  void show_identity_captions() override { ++seen; }
  void report_unsaved_reading(const std::string& e) override { take(e); }
  void report_dropped_readings(std::size_t count, const std::string& when) override {
    seen += count;
    take(when);
  }
  void report_device_lost(const std::string& when) override { take(when); }
  void report_device_connected() override { ++seen; }
  void set_port_status(const std::string& t) override { take(t); }
  void set_tick(Tick, bool on) override { seen += on; }
  void clear_alarm_entry() override { ++seen; }
  void prepend_alarm_entry(const std::string& t) override { take(t); }
  void set_read_status(const std::string& t) override { take(t); }
  void set_write_status(const std::string& t) override { take(t); }
  void set_wifi_status(const std::string& t) override { take(t); }
  void set_url_status(const std::string& t) override { take(t); }
  void set_post_status(const std::string& t) override { take(t); }
  void append_scan_list(const std::string& b) override { take(b); }
  void scroll_scan_list_to_end() override { ++seen; }
};

class CountingPort : public PortAccess {
 public:
  std::size_t written = 0;
  bool write_now(std::string_view bytes) override {
    written += bytes.size();
    return true;
  }
  std::optional<std::size_t> discard_input() override { return 0; }
};

void queue_from(SharedDeviceState& device, std::string_view text, std::uint8_t selector) {
  switch (selector % 5) {
    case 0:
      device.queue_command(protocol::wifi_credentials_command(text, text));
      break;
    case 1:
      device.queue_command(protocol::url_command(text));
      break;
    case 2: {
      const protocol::AlarmValue alarm = protocol::alarm_tenths(text);
      if (alarm.problem == protocol::AlarmProblem::None)
        device.queue_command(
            protocol::write_configuration_frame(selector & 1, selector % 3, alarm.tenths));
      break;
    }
    case 3:
      device.queue_command(protocol::wifi_scan_command());
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  AppState state;
  state.database_path = "/nonexistent-folder-for-fuzzing/Mydatabase1.db";
  state.reader.scan_listing_open = data[0] & 1;
  state.device.mirror.unit_flag = (data[0] >> 1) & 1;
  // Never opened: readings are held in memory, as when the spool cannot be written.
  ReadingSpool spool;

  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  ConsumingScreen screen;
  CountingPort port;
  ReaderRun run;
  PassContext context{screen, port, run, state.device, state.reader, spool};

  // The pure rules on the whole input as one line.
  (void)protocol::tokens(input);
  (void)protocol::validate_frame(input);
  (void)protocol::mac_text(input);
  (void)protocol::body_reading_temperature(input);
  (void)protocol::parse_decimal(input);
  (void)protocol::hex_to_bytes(input);
  (void)protocol::code_byte(input.substr(0, 2));
  queue_from(state.device, input.substr(0, 64), data[0] >> 2);

  // The reader's way: framed into lines, each through a pass, a small line limit so the
  // overflow path is reached too. The first byte also picks how the stream is chunked.
  LineFramer framer(512);
  const std::size_t chunk = 1 + (data[0] >> 3);
  for (std::size_t at = 0; at < input.size(); at += chunk) {
    framer.feed(input.substr(at, chunk));
    while (const auto line = framer.next_line()) {
      handle_line(*line, context);
      send_pending_command(context);
    }
    (void)framer.take_overflow_count();
  }
  return screen.seen == 0x7fffffff ? 1 : 0;
}
