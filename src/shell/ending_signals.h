#pragma once
#include <functional>
#include <string>

// SIGTERM, SIGHUP and SIGINT end the station through the event loop, the way Qt advises on
// Unix: the handler only writes a byte to a socket pair, and a socket notifier on the UI
// thread calls end with the signal's name.
void end_on_signals(std::function<void(const std::string& signal_name)> end);
