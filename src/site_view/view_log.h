#pragma once
#include <string>
#include <string_view>

// The site view's lines, to stderr, where systemd's journal keeps them. They never carry a
// password or a session token; outside text in them has its control characters replaced.
void view_log(std::string_view line);
// Text from a client made safe for one log line.
std::string printable(std::string_view text);
