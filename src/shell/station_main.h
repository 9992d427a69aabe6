#pragma once

// The station's whole run, as main calls it: the options, the display, the folder's lock,
// start-up, the event loop and the close. Returns only when the station does not start.
int run_station(int argc, char* argv[]);
