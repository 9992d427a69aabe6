/*
 * Accepts a frame with its context and leaves both untouched.
 */
#include "device_settings/frame_handlers.h"

void on_frame(const protocol::Frame&, PassContext&) {}
