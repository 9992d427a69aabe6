#pragma once
#include <string_view>

#include "device_link/pass_context.h"

// Pass step 1: sends the pending command if one waits, then clears the dialog fields.
void send_pending_command(PassContext& context);
// Pass steps 3 and 4: the indicators and every step of the line table, in order.
void handle_line(std::string_view line, PassContext& context);
