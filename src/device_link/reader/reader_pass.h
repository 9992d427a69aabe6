#pragma once
#include <string_view>

#include "device_link/pass_context.h"

// Before each line: sends the pending command if one waits, then clears the dialog fields.
void send_pending_command(PassContext& context);
// Each line: the indicators, then every check of the pass, in order.
void handle_line(std::string_view line, PassContext& context);
