#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/screen_changes.h"
#include "device_link/waiting_room.h"

// Raised by the UI thread when the reader that posts through a PostedScreen is replaced.
using ReplacedFlag = std::atomic<bool>;

// The reader thread's way to change the screen: changes gather in a batch that is posted to
// the UI thread and applied there, in order, to the target screen. Indicator changes inside a
// batch collapse to the last state (no paint happens between them), and a state the
// indicator already has is not posted again.
//
// Memory stays bounded under any burst: a batch is posted once it holds kBatchBytes, and the
// waiting room bounds what waits for the UI thread.
//
// Once the reader is replaced, its port status, indicators and dialog changes still waiting
// are dropped; what it did with a reading (temperature, counts, row, unsaved notice) and what
// the device told about itself (MAC, unit header) is always applied.
class PostedScreen : public ScreenChanges {
 public:
  static constexpr std::size_t kBatchBytes = std::size_t{512} << 10;

  PostedScreen(
      ScreenChanges& target, WaitingRoom& room,
      std::shared_ptr<const ReplacedFlag> replaced = std::make_shared<const ReplacedFlag>(false));

  // Posts what has gathered; does nothing when the batch is empty.
  void flush() override;

  void set_indicator(Indicator indicator, IndicatorState state) override;
  void set_mac_text(const std::string& text) override;
  void set_tile_value(ValueTile tile, const std::string& text) override;
  void set_temperature_value(const std::string& text, const std::string& colour) override;
  void set_temperature_header(const std::string& text) override;
  void add_record_row(const TableRow& row) override;
  void show_identity_captions() override;
  void report_unsaved_reading(const std::string& error) override;
  void report_dropped_readings(std::size_t count, const std::string& when) override;
  void report_device_lost(const std::string& when) override;
  void report_device_connected() override;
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

  // One queued change and whether a replaced reader's copy of it still applies.
  struct Change {
    bool kept_when_replaced;
    std::function<void(ScreenChanges&)> apply;
  };

 private:
  void keep(std::size_t bytes, std::function<void(ScreenChanges&)> apply);
  void drop_when_replaced(std::size_t bytes, std::function<void(ScreenChanges&)> apply);
  void add(Change change, std::size_t bytes);

  ScreenChanges& target_;
  WaitingRoom& room_;
  std::shared_ptr<const ReplacedFlag> replaced_;
  std::vector<Change> batch_;
  std::size_t batch_bytes_ = 0;
  std::array<std::optional<IndicatorState>, 3> batch_indicators_{};
  std::array<std::optional<IndicatorState>, 3> posted_indicators_{};
};
