#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/screen_changes.h"

// The reader thread's way to change the screen: changes gather in a batch that is posted
// to the UI thread and applied there in order. Indicator changes inside a batch collapse to
// the last state (no paint happens between them), and a state the indicator already has
// is not posted again. At most kMaxBatchesInFlight batches wait at once; past that the
// reader waits for the UI to catch up, so memory stays bounded under any burst.
class PostedScreen : public ScreenChanges {
 public:
  static constexpr int kMaxBatchesInFlight = 64;

  explicit PostedScreen(std::uint64_t generation);

  // Posts what has gathered; does nothing when the batch is empty.
  void flush();

  void set_indicator(Indicator indicator, IndicatorState state) override;
  void set_mac_text(const std::string& text) override;
  void set_tile_value(ValueTile tile, const std::string& text) override;
  void set_temperature_value(const std::string& text, const std::string& colour) override;
  void set_temperature_header(const std::string& text) override;
  void add_record_row(const TableRow& row) override;
  void dataentry() override;
  void report_unsaved_reading(const std::string& error) override;
  void set_port_status(const std::string& text) override;
  void set_tick(Tick tick, bool ticked) override;
  void clear_alarm_entry() override;
  void prepend_alarm_entry(const std::string& text) override;
  void set_read_status(const std::string& text) override;
  void set_write_status(const std::string& text) override;
  void set_wifi_status(const std::string& text) override;
  void set_url_status(const std::string& text) override;
  void set_post_status(const std::string& text) override;
  void append_scan_list(const std::string& latin1_bytes) override;
  void scroll_scan_list_to_end() override;

 private:
  void add(std::function<void()> change);

  std::uint64_t generation_;
  std::vector<std::function<void()>> batch_;
  std::array<std::optional<IndicatorState>, 3> batch_indicators_{};
  std::array<std::optional<IndicatorState>, 3> posted_indicators_{};
};

// UI thread: batches of this reader generation and every older one are dropped from now
// on (a reader that was replaced); a reader that ended by itself keeps its last changes.
void revoke_generations_up_to(std::uint64_t generation);
