#pragma once
#include <string>

// UI thread. Starts a reader on the port: nothing happens while a reader already runs on
// that port; a reader on another port is stopped first (its later changes are dropped) and
// the new one starts once it has released its port.
void start_reader(const std::string& port_name);

// Whether a reader thread is alive.
bool reader_running();
