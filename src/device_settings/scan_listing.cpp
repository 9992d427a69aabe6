/*
 * Decides, line by line, what a running scan adds to the scan list and when the listing ends. The
 * first line after start_scan_listing is kept whole and its first two bytes become the key; a
 * later line that begins with the same bytes closes the listing, and so does the cap.
 */
#include "device_settings/scan_listing.h"

namespace {
// A network line ends in the device's channel field and line end, which the list leaves out.
constexpr std::size_t kNetworkLineTail = 8;
constexpr std::size_t kCountKeyLength = 2;
}  // namespace

void start_scan_listing(ScanListing& listing) {
  listing.on = true;
  listing.expect_count = true;
}

void stop_scan_listing(ScanListing& listing) { listing.on = false; }

void end_scan_listing_on_error(ScanListing& listing) {
  listing.expect_count = false;
  listing.on = false;
}

std::optional<ListedLine> list_line(ScanListing& listing, std::string_view line) {
  if (!listing.on) return std::nullopt;
  if (listing.expect_count) {
    listing.count_key = std::string(line.substr(0, kCountKeyLength));
    listing.expect_count = false;
    ListedLine count{false, std::string(line) + "\n"};
    listing.listed = ListingTally{1, count.text.size()};
    return count;
  }
  // A line of 30 bytes keeps 22; one of 8 bytes or fewer keeps none and lists as a bare newline,
  // where a plain subtraction would wrap around. The extra 1 in the byte tally is that newline.
  const std::size_t kept = line.size() > kNetworkLineTail ? line.size() - kNetworkLineTail : 0;
  if (listing.listed.lines + 1 > kMaxListedLines ||
      listing.listed.bytes + kept + 1 > kMaxListedBytes) {
    listing.on = false;
    listing.count_key.clear();
    return std::nullopt;
  }
  listing.listed.lines += 1;
  listing.listed.bytes += kept + 1;
  ListedLine listed;
  if (line.substr(0, kCountKeyLength) == listing.count_key) {
    listing.on = false;
    listing.count_key.clear();
    listed.scroll_to_end_first = true;
  }
  listed.text = std::string(line.substr(0, kept)) + "\n";
  return listed;
}
