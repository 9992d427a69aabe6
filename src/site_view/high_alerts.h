#pragma once
#include <string>

#include "site_view/high_reads.h"
#include "site_view/html.h"

// The Today page's alert of today's HIGH readings no one has dealt with yet, as HTML and as
// the event stream's JSON; every text from the records escaped.

// The top of the Today page: its sound and notification buttons, and the alerts.
Html high_alerts_html(const Unacknowledged& alerts, bool many_sites, bool with_controls = true);
std::string high_alerts_json(const Unacknowledged& alerts, bool many_sites);
// The reading's door, "north, door1" where the view shows many sites, else "door1".
std::string high_door(const HighReading& reading, bool many_sites);
// "3 HIGH readings" followed by what.
std::string high_count_text(int count, const char* what);
// An operator's text, blank while it is still the station's placeholder.
std::string filled_text(const std::string& text, const char* placeholder);
