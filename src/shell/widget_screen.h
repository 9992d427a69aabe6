#pragma once
#include "common/screen_changes.h"
#include "records/reading_spool.h"
#include "shell/dialog_windows.h"
#include "shell/ui/dashboard.h"
#include "shell/ui/dropped_readings_notice.h"
#include "shell/ui/notice.h"

// UI thread: the screen made of the station's widgets, applying each change at once to the
// dashboard or the current dialog it is for. The notice about readings not saved counts what
// still waits in spool.
class WidgetScreen : public ScreenChanges {
 public:
  WidgetScreen(const ReadingSpool& spool, Dashboard& dashboard, DialogWindows& dialogs);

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

  UnsavedReadingNotice& unsaved_notice() { return unsaved_notice_; }

 private:
  Dashboard& dashboard_;
  DialogWindows& dialogs_;
  UnsavedReadingNotice unsaved_notice_;
  DroppedReadingsNotice dropped_notice_;
};
