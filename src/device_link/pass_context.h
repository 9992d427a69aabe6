#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_state.h"
#include "common/reading_sink.h"
#include "common/screen_changes.h"
#include "device_link/waiting_room.h"
#include "device_settings/scan_listing.h"

// What the steps of a pass may do to the port at once.
class PortAccess {
 public:
  virtual ~PortAccess() = default;
  // Writes the bytes now (write_now); false on a serial failure.
  virtual bool write_now(std::string_view bytes) = 0;
  // Drops every byte received and not yet read; how many body reading lines were among
  // them, or nothing on a serial failure.
  virtual std::optional<std::size_t> discard_input() = 0;
};

// State of one reader run, set afresh at each reader start.
struct ReaderRun {
  bool wifi_count_flag = true;
  std::string wifi_count;
  ListingTally wifi_listed;
};

// What the station hands its reader thread: the state it shares with the windows, the state
// it alone owns, and where its readings go.
struct ReaderWorld {
  SharedDeviceState& device;
  ReaderState& state;
  ReadingSink& readings;
  WaitingRoom& room;  // for the screen changes waiting for the UI thread
};

// Everything a step sees: the screen it posts to, its port, its run, the program state.
struct PassContext {
  ScreenChanges& screen;
  PortAccess& port;
  ReaderRun& run;
  SharedDeviceState& device;
  ReaderState& state;
  ReadingSink& readings;
  bool port_failed = false;
};

// Writes through the port, remembering a failure for the reader to end on.
void write_now(PassContext& context, std::string_view bytes);
