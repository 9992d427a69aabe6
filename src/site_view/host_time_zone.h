#pragma once
#include <ctime>
#include <string>

// The view host's time zone, which decides what "today" is: its name and its offset from UTC
// at `when`, as "Europe/Berlin (UTC+01:00)". The name is TZ's when set, else the zone that
// /etc/localtime links to, else the zone's abbreviation.
std::string host_time_zone_text(std::time_t when);
