#pragma once
#include <ctime>
#include <string>

// Dates travel as "%d-%m-%Y" text and are compared as text, never parsed.
std::string date_text(std::time_t when);
// "%H:%M:%S" on the 24-hour clock.
std::string time_text(std::time_t when);
std::string today_text();

// Now, by the clock every reading's date and "today" are read from: std::time, unless a test
// put another clock in its place.
std::time_t wall_clock_now();
using WallClock = std::time_t (*)();
// Tests only, before the threads that read it start: the clock wall_clock_now reads;
// nullptr puts std::time back.
void use_wall_clock(WallClock clock);
// The first second of the local day after the one when falls in.
std::time_t next_midnight(std::time_t when);
