#pragma once
#include <optional>
#include <string>
#include <string_view>

// The Wi-Fi scan listing as a small state machine over received lines. The reader keeps the
// three fields in two places (the listing flag program-wide, the other two per reader run);
// the handlers copy them in and out around these functions.
struct ScanListing {
  bool on = false;            // srollbar_flag: received lines go to the scan list
  bool expect_count = true;   // wifi_count_flag: the next listed line is the count line
  std::string count_key;      // wifi_count: first two bytes of the latest count line
};

// A scan count line: the next listed line (this one) is the count line.
void start_scan_listing(ScanListing& listing);
// A Wi-Fi connected or disconnected line ends the listing; the key stays for a later count.
void stop_scan_listing(ScanListing& listing);
// The scan error line: no count to expect and nothing more to list.
void end_scan_listing_on_error(ScanListing& listing);

// What the scan list gets for one listed line.
struct ListedLine {
  bool scroll_to_end_first = false;  // the line closes the listing
  std::string text;                  // raw bytes to append
};
// The listing step: nothing while the listing is off.
std::optional<ListedLine> list_line(ScanListing& listing, std::string_view line);
