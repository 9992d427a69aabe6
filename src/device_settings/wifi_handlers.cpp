/*
 * Defines the handlers with empty bodies, so calling these definitions leaves the context and the
 * screen as they were.
 */
#include "device_settings/wifi_handlers.h"

void on_wifi_connected(PassContext&) {}
void on_wifi_disconnected(PassContext&) {}
void on_scan_count(PassContext&) {}
void on_scan_error_flags(PassContext&) {}
void on_scan_error_message(PassContext&) {}
void on_listing_line(std::string_view, PassContext&) {}
void on_url_post_failure(PassContext&) {}
void on_url_set_success(PassContext&) {}
void on_url_post_success(PassContext&) {}
