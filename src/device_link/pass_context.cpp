/*
 * Records a failed write in the context; success never clears it.
 */
#include "device_link/pass_context.h"

void write_now(PassContext& context, std::string_view bytes) {
  if (!context.port.write_now(bytes)) context.port_failed = true;
}
