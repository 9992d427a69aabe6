#pragma once
#include <mutex>
#include <string>

// The program's copy of the device's settings.
struct SettingsMirror {
  std::string unit;            // "00" Celsius, "01" Fahrenheit, "" until known
  std::string mode;            // "00" Surface, "01" Body, "02" Counter, "" until known
  int unit_flag = 1;           // display unit of readings: 1 Celsius, 0 Fahrenheit
  std::string log_unit = "°C"; // suffix stored after each temperature
};

// The next command for the device, as hex text, and whether it is still to go.
struct PendingCommand {
  std::string hex_text;
  bool waiting = false;
};

// Readings of this run, per band; the reader thread alone touches them.
struct BandCounters {
  int low_count = 0;
  int normal_count = 0;  // NORMAL
  int slight_count = 0;  // SLIGHT
  int high_count = 0;  // HIGH
  int total() const { return low_count + normal_count + slight_count + high_count; }
};

// Program-wide state, with the initial values start-up gives it.
struct AppState {
  std::mutex mirror_mutex;
  SettingsMirror mirror;

  std::mutex pending_mutex;
  PendingCommand pending;

  // Reader thread only.
  BandCounters counters;
  bool scan_listing_open = false;

  // UI thread only.
  std::string port_name = "COM0";
  std::string baud_rate = "115200";
  // Whether site.conf started forwarding to a site server: Updates are then noted for it.
  bool site_in_use = false;

  // Set once before any thread starts; read by both.
  std::string database_path = "Mydatabase1.db";
};

AppState& app();

// Stores a command for the reader's next pass, replacing one not yet sent.
void queue_command(const std::string& hex_text);
// Takes the command if one is waiting (and lowers the flag); empty when none is.
bool take_pending_command(std::string& hex_text);

SettingsMirror read_mirror();
