#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/record.h"

enum class Indicator { W, C, D };
enum class IndicatorState { White, Yellow, Red, Blue };
enum class ValueTile { TotalReading, TotalPerson, Low, Normal, Slight, High };
// The five shared tick states of the Device configuration windows, var1 to var5.
enum class Tick { Celsius, Fahrenheit, Surface, Body, Counter };

// A whole-row colour pair; empty texts mean the table's defaults.
struct RowStyle {
  std::string background;
  std::string foreground;
};

// A row for the record table: the record, its rowid once it is in the database, and why it
// is not there yet. A reading goes straight into the database, or into the spool while the
// database does not take it, which keeps it safe until the writer moves it; one on its way is
// marked as being saved, one with an error as not saved.
struct TableRow {
  StoredRecord stored;
  RowStyle style;
  bool saved = true;  // in the database, under stored.rowid
  std::string save_error;
  std::uint64_t waiting = 0;  // until it is in the database, its ticket
  bool written = true;        // in the spool or the database: a kill no longer loses it
};

// Every change the reader thread makes on screen. The station's implementation posts each
// call to the UI thread in order; changes aimed at a dialog with no current window are
// dropped there. Tests record the calls instead.
class ScreenChanges {
 public:
  virtual ~ScreenChanges() = default;

  // Sends on the changes made so far, before the caller may be held up (a store that waits
  // for its lock). A screen that applies each change at once has nothing to do.
  virtual void flush() {}

  // Dashboard.
  virtual void set_indicator(Indicator indicator, IndicatorState state) = 0;
  virtual void set_mac_text(const std::string& text) = 0;
  virtual void set_tile_value(ValueTile tile, const std::string& text) = 0;
  virtual void set_temperature_value(const std::string& text, const std::string& colour) = 0;
  virtual void set_temperature_header(const std::string& text) = 0;
  virtual void add_record_row(const TableRow& row) = 0;
  virtual void show_identity_captions() = 0;
  virtual void report_unsaved_reading(const std::string& error) = 0;
  // The input discard after a body reading dropped count body readings, at when (its time
  // and date in words).
  virtual void report_dropped_readings(std::size_t count, const std::string& when) = 0;

  // The reader ended on a serial failure at when (its time and date in words): the device is
  // not connected, and the temperature shown is the last one read before.
  virtual void report_device_lost(const std::string& when) = 0;
  // A reader has its port open: a device lost earlier is no longer news.
  virtual void report_device_connected() = 0;

  // The COM dialog's current window.
  virtual void set_port_status(const std::string& text) = 0;

  // The shared tick states, and the Device configuration dialog's current window.
  virtual void set_tick(Tick tick, bool ticked) = 0;
  virtual void clear_alarm_entry() = 0;
  virtual void prepend_alarm_entry(const std::string& text) = 0;
  virtual void set_read_status(const std::string& text) = 0;
  virtual void set_write_status(const std::string& text) = 0;

  // The Wifi configuration dialog's current window.
  virtual void set_wifi_status(const std::string& text) = 0;
  virtual void set_url_status(const std::string& text) = 0;
  virtual void set_post_status(const std::string& text) = 0;
  virtual void append_scan_list(const std::string& latin1_bytes) = 0;
  virtual void scroll_scan_list_to_end() = 0;
};
