// The reader's screen channel: what a replaced reader still shows, and how much can wait.
#include "device_link/reader/posted_screen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/eventually.h"
#include "support/qt_app.h"
#include "support/recording_screen.h"

using namespace std::chrono_literals;

namespace {

using Calls = std::vector<std::string>;

// One change of every kind, in the order a busy reader could make them.
void make_every_change(ScreenChanges& screen) {
  TableRow row;
  row.stored.record = {"GUEST", "NAME", "CONTACT", "36.6°C", "NORMAL", "10:00:00", "01-01-2027"};
  screen.set_indicator(Indicator::C, IndicatorState::Yellow);
  screen.set_port_status("Connected");
  screen.set_tick(Tick::Celsius, true);
  screen.clear_alarm_entry();
  screen.prepend_alarm_entry("37.5");
  screen.set_read_status("Success");
  screen.set_write_status("Fail");
  screen.set_wifi_status("Connected");
  screen.set_url_status("Success");
  screen.set_post_status("");
  screen.append_scan_list("3 networks found\r\n\n");
  screen.scroll_scan_list_to_end();
  screen.set_mac_text("24:6F:28:AB:CD:EF");
  screen.set_temperature_header("Temperature-(°C)");
  screen.set_temperature_value("36.6", "#58ff42");
  screen.set_tile_value(ValueTile::Normal, "1");
  screen.add_record_row(row);
  screen.set_tile_value(ValueTile::TotalReading, "1");
  screen.report_unsaved_reading("database is locked");
  screen.show_identity_captions();
}

TEST(PostedScreen, AReplacedReadersReadingsStillShowWhileItsLinkAndDialogChangesAreDropped) {
  qt_app();
  struct Case {
    bool replaced;
    Calls applied;
  };
  const Calls reading_and_device = {"mac 24:6F:28:AB:CD:EF",      "header Temperature-(°C)",
                                    "temperature 36.6 #58ff42",   "tile Normal 1",
                                    "row 36.6°C NORMAL",          "tile TotalReading 1",
                                    "unsaved database is locked", "show_identity_captions"};
  const Calls link_and_dialogs = {"portcon Connected",
                                  "tick Celsius on",
                                  "alarm clear",
                                  "alarm prepend 37.5",
                                  "read_status Success",
                                  "write_status Fail",
                                  "wifi_status Connected",
                                  "set_url_status Success",
                                  "post_url_status ",
                                  "scan append 3 networks found\r\n\n",
                                  "scan scroll"};
  Calls everything = link_and_dialogs;
  everything.insert(everything.end(), reading_and_device.begin(), reading_and_device.end());
  everything.push_back("indicator C yellow");
  for (const Case& c : {Case{false, everything}, Case{true, reading_and_device}}) {
    RecordingScreen ui;
    WaitingRoom room;
    auto replaced = std::make_shared<ReplacedFlag>(false);
    PostedScreen posted(ui, room, replaced);
    make_every_change(posted);
    posted.flush();
    // Replaced after the batch was posted and before the UI thread came to it.
    replaced->store(c.replaced);
    QCoreApplication::processEvents();
    EXPECT_EQ(ui.calls, c.applied) << (c.replaced ? "replaced" : "running");
  }
}

// A reader that outruns a stalled UI thread waits once the bytes in flight reach the bound,
// however few batches that is, and then everything arrives in order.
TEST(PostedScreen, WhatWaitsForTheUiIsBoundedByBytes) {
  qt_app();
  RecordingScreen ui;
  WaitingRoom room;
  PostedScreen posted(ui, room);
  constexpr int kChanges = 40;
  const std::string big(std::size_t{1} << 20, 'x');
  std::atomic<int> made{0};
  std::thread reader([&] {
    for (int i = 0; i < kChanges; ++i) {
      posted.set_mac_text(std::to_string(i) + big);  // each one fills a batch by itself
      made = i + 1;
    }
    posted.flush();
  });
  // The UI thread is stalled: see where the reader stops, once it has begun. Nothing tells
  // that it waits but its standing still.
  EXPECT_TRUE(eventually([&] { return made >= 1; }, 60s));
  int seen = -1;
  for (int quiet = 0; quiet < 30; ++quiet) {
    std::this_thread::sleep_for(20ms);
    if (made != seen) quiet = 0;
    seen = made;
  }
  EXPECT_GE(made.load(), 1);
  EXPECT_LE(static_cast<std::size_t>(made.load()) * big.size(),
            WaitingRoom::kMaxBytesInFlight + big.size());
  ASSERT_TRUE(pump_until([&] { return ui.calls.size() == kChanges; }, 30000));
  reader.join();
  for (int i = 0; i < kChanges; ++i)
    EXPECT_EQ(ui.calls[i].substr(0, 4 + std::to_string(i).size()), "mac " + std::to_string(i));
}

}  // namespace
