#pragma once
#include <string>
#include <vector>

#include "common/screen_changes.h"
#include "device_link/reader/reader_pass.h"

// A ScreenChanges that writes each call as one readable text, for order checks.
class RecordingScreen : public ScreenChanges {
 public:
  std::vector<std::string> calls;
  // Whole copies, because the text in calls holds only a row's temperature and status.
  std::vector<TableRow> rows;

  void set_indicator(Indicator i, IndicatorState s) override {
    static const char* const names[] = {"W", "C", "D"};
    static const char* const states[] = {"white", "yellow", "red", "blue"};
    calls.push_back(std::string("indicator ") + names[int(i)] + " " + states[int(s)]);
  }
  void set_mac_text(const std::string& t) override { calls.push_back("mac " + t); }
  void set_tile_value(ValueTile tile, const std::string& t) override {
    static const char* const names[] = {"TotalReading", "TotalPerson", "Low",
                                        "Normal",       "Slight",      "High"};
    calls.push_back(std::string("tile ") + names[int(tile)] + " " + t);
  }
  void set_temperature_value(const std::string& t, const std::string& c) override {
    calls.push_back("temperature " + t + " " + c);
  }
  void set_temperature_header(const std::string& t) override { calls.push_back("header " + t); }
  void add_record_row(const TableRow& row) override {
    rows.push_back(row);
    calls.push_back("row " + row.stored.record.temp + " " + row.stored.record.status);
  }
  void show_identity_captions() override { calls.push_back("show_identity_captions"); }
  void report_unsaved_reading(const std::string& e) override { calls.push_back("unsaved " + e); }
  void report_dropped_readings(std::size_t count, const std::string& when) override {
    calls.push_back("dropped " + std::to_string(count) + " at " + when);
  }
  void report_device_lost(const std::string& when) override {
    calls.push_back("device lost at " + when);
  }
  void report_device_connected() override { calls.push_back("device connected"); }
  void set_port_status(const std::string& t) override { calls.push_back("portcon " + t); }
  void set_tick(Tick tick, bool on) override {
    static const char* const names[] = {"Celsius", "Fahrenheit", "Surface", "Body", "Counter"};
    calls.push_back(std::string("tick ") + names[int(tick)] + (on ? " on" : " off"));
  }
  void clear_alarm_entry() override { calls.push_back("alarm clear"); }
  void prepend_alarm_entry(const std::string& t) override { calls.push_back("alarm prepend " + t); }
  void set_read_status(const std::string& t) override { calls.push_back("read_status " + t); }
  void set_write_status(const std::string& t) override { calls.push_back("write_status " + t); }
  void set_wifi_status(const std::string& t) override { calls.push_back("wifi_status " + t); }
  void set_url_status(const std::string& t) override { calls.push_back("set_url_status " + t); }
  void set_post_status(const std::string& t) override { calls.push_back("post_url_status " + t); }
  void append_scan_list(const std::string& b) override { calls.push_back("scan append " + b); }
  void scroll_scan_list_to_end() override { calls.push_back("scan scroll"); }
};

// A PortAccess that keeps what was written and counts discards.
class RecordingPort : public PortAccess {
 public:
  std::string written;
  int discards = 0;
  bool fail = false;
  bool write_now(std::string_view bytes) override {
    written.append(bytes);
    return !fail;
  }
  std::size_t dropped_readings = 0;  // what each discard finds among the bytes it drops
  std::optional<std::size_t> discard_input() override {
    ++discards;
    if (fail) return std::nullopt;
    return dropped_readings;
  }
};
