#pragma once
#include <ctime>
#include <string>

// Dates travel as "%d-%m-%Y" text and are compared as text, never parsed.
std::string date_text(std::time_t when);
// "%H:%M:%S" on the 24-hour clock.
std::string time_text(std::time_t when);
std::string today_text();
