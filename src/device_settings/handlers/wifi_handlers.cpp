/*
 * Turns the Wi-Fi, scan and URL events of a pass into changes of the scan listing and of the
 * screen. The listing steps go through change_scan_listing, which gathers the scattered fields
 * into one ScanListing, runs a rule on it and writes all four fields back. The URL steps and the
 * scan error message touch only the screen.
 */
#include "device_settings/handlers/wifi_handlers.h"

#include <utility>

#include "common/diagnostics.h"
#include "device_settings/scan_listing.h"

namespace {

ScanListing scan_listing_of(const PassContext& context) {
  // Filled by position, so the order must stay that of the members of ScanListing: on,
  // expect_count, count_key, listed.
  return {context.state.scan_listing_open, context.run.wifi_count_flag, context.run.wifi_count,
          context.run.wifi_listed};
}

void keep_scan_listing(PassContext& context, ScanListing listing) {
  context.state.scan_listing_open = listing.on;
  context.run.wifi_count_flag = listing.expect_count;
  context.run.wifi_count = std::move(listing.count_key);
  context.run.wifi_listed = listing.listed;
}

template <typename Change>
void change_scan_listing(PassContext& context, Change change) {
  ScanListing listing = scan_listing_of(context);
  change(listing);
  keep_scan_listing(context, std::move(listing));
}

}  // namespace

void on_wifi_connected(PassContext& context) {
  change_scan_listing(context, stop_scan_listing);
  context.screen.set_wifi_status("Connected");
  context.screen.set_indicator(Indicator::W, IndicatorState::Yellow);
}

void on_wifi_disconnected(PassContext& context) {
  change_scan_listing(context, stop_scan_listing);
  context.screen.set_wifi_status("Disconnected");
  context.screen.set_indicator(Indicator::W, IndicatorState::Red);
}

void on_scan_count(PassContext& context) { change_scan_listing(context, start_scan_listing); }

void on_scan_error_flags(PassContext& context) {
  change_scan_listing(context, end_scan_listing_on_error);
}

void on_scan_error_message(PassContext& context) {
  context.screen.append_scan_list("Please set SSID manually\n");
}

void on_listing_line(std::string_view line, PassContext& context) {
  // Filled from inside the lambda, because change_scan_listing hands nothing back. Call this only
  // while scan_listing_open is set: list_line returns nothing for a closed listing as well as at
  // the cap, and the warning below speaks of the cap alone.
  std::optional<ListedLine> listed;
  change_scan_listing(context, [&](ScanListing& listing) { listed = list_line(listing, line); });
  if (!listed) {
    log_warning(Subsystem::Link, "scan listing ended at its cap without a closing line");
    return;
  }
  if (listed->scroll_to_end_first) context.screen.scroll_scan_list_to_end();
  context.screen.append_scan_list(listed->text);
}

void on_url_post_failure(PassContext& context) { context.screen.set_post_status("Fail"); }

void on_url_set_success(PassContext& context) { context.screen.set_url_status("Success"); }

void on_url_post_success(PassContext& context) { context.screen.set_post_status("Post"); }
