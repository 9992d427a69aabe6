#pragma once
#include <string>

#include "device_link/pass_context.h"

// One body reading: classified, shown, counted, stored and listed on top.
void handle_body_reading(const std::string& temperature_text, PassContext& context);
