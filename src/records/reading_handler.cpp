/*
 * Takes a body reading and ignores it, leaving the PassContext unchanged.
 */
#include "records/reading_handler.h"

void handle_body_reading(const std::string&, PassContext&) {}
