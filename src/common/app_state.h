#pragma once
#include <mutex>
#include <string>

// The program's copy of the device's settings.
struct SettingsMirror {
  std::string unit;             // "00" Celsius, "01" Fahrenheit, "" until known
  std::string mode;             // "00" Surface, "01" Body, "02" Counter, "" until known
  int unit_flag = 1;            // display unit of readings: 1 Celsius, 0 Fahrenheit
  std::string log_unit = "°C";  // suffix stored after each temperature
};

// The next command for the device, as hex text, and whether it is still to go.
struct PendingCommand {
  std::string hex_text;
  bool waiting = false;
};

// Readings of this run, per band.
struct BandCounters {
  int low_count = 0;
  int normal_count = 0;
  int slight_count = 0;
  int high_count = 0;
  int total() const { return low_count + normal_count + slight_count + high_count; }
};

// What the reader and the windows share, each part under its own lock.
struct SharedDeviceState {
  std::mutex mirror_mutex;
  SettingsMirror mirror;

  std::mutex pending_mutex;
  PendingCommand pending;

  // Stores a command for the reader's next pass, replacing one not yet sent.
  void queue_command(const std::string& hex_text);
  // Takes the command if one is waiting (and lowers the flag); false when none is.
  bool take_pending_command(std::string& hex_text);
  SettingsMirror read_mirror();
};

// The reader thread's alone.
struct ReaderState {
  BandCounters counters;
  bool scan_listing_open = false;
};

// The UI thread's alone.
struct UiState {
  std::string port_name = "COM0";
  std::string baud_rate = "115200";
  // Whether site.conf started forwarding to a site server: Updates are then noted for it.
  bool site_in_use = false;
};

// Program-wide state, with the initial values start-up gives it; the station owns one and
// hands each thread its part.
struct AppState {
  // Set once before any thread starts; read by all.
  std::string database_path = "Mydatabase1.db";
  SharedDeviceState device;
  ReaderState reader;
  UiState ui;
};
