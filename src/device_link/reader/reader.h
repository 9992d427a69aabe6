#pragma once
#include <string>

#include "common/screen_changes.h"
#include "device_link/pass_context.h"

// UI thread. Starts a reader on the port with world, posting its changes to screen (both
// outlive it): nothing happens while a reader already runs on that port; a reader on another port is stopped first and the new one starts once the old
// one has ended and released its port. While a reader is being replaced, the newest call
// decides the port that comes next.
void start_reader(const std::string& port_name, ReaderWorld world, ScreenChanges& screen);

// Whether a reader thread is alive.
bool reader_running();

// UI thread, at exit: stops the running reader and gives it up to a second to release its
// port, so the port's lock file does not outlive the station and bar another user.
void release_port_before_exit();
