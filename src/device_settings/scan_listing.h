#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Lines and bytes appended by the running listing.
struct ListingTally {
  std::size_t lines = 0;
  std::size_t bytes = 0;
};

// The Wi-Fi scan listing as a small state machine over received lines. The reader keeps the
// fields in two places (the listing flag program-wide, the rest per reader run); the
// handlers copy them in and out around these functions.
struct ScanListing {
  bool on = false;           // scan_listing_open: received lines go to the scan list
  bool expect_count = true;  // wifi_count_flag: the next listed line is the count line
  std::string count_key;     // wifi_count: first two bytes of the latest count line
  ListingTally listed;       // what the listing has appended since its count line
};

// A listing ends once it would list more lines or bytes than these, far beyond any real scan
// (at most 99 networks of a few dozen bytes each), so a device that never sends the closing
// line cannot grow the scan list without end. The line that reaches the cap is not listed.
inline constexpr std::size_t kMaxListedLines = 1000;
inline constexpr std::size_t kMaxListedBytes = std::size_t{256} << 10;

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
