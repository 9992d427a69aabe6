#pragma once
#include <string_view>

#include "device_link/pass_context.h"

// The Wi-Fi, scan listing and URL steps of the reader's pass.
void on_wifi_connected(PassContext& context);
void on_wifi_disconnected(PassContext& context);
void on_scan_count(PassContext& context);
void on_scan_error_flags(PassContext& context);
void on_scan_error_message(PassContext& context);
void on_listing_line(std::string_view line, PassContext& context);
void on_url_post_failure(PassContext& context);
void on_url_set_success(PassContext& context);
void on_url_post_success(PassContext& context);
