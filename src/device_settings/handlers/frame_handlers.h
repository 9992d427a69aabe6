#pragma once
#include "device_link/protocol.h"
#include "device_link/pass_context.h"

// A valid configuration frame of length 6 or 9: the write acknowledgement or the length-9
// frame, with their replies written at once.
void on_frame(const protocol::Frame& frame, PassContext& context);
