#include "site_view/server/service_ready.h"

#include <systemd/sd-daemon.h>

#include <string>
#include <system_error>

#include "site_view/view_log.h"

namespace {

void notify(const char* state) {
  // 0: no service manager to tell; above 0: told.
  const int told = sd_notify(0, state);
  if (told < 0) {
    view_log(std::string("could not tell systemd ") + state + ": " +
             std::system_category().message(-told));
  }
}

}  // namespace

void tell_service_manager_ready() { notify("READY=1"); }

void tell_service_manager_stopping() { notify("STOPPING=1"); }
