#pragma once

// Tells systemd how the service goes (Type=notify): it counts as started only once it listens,
// so "systemctl start" and units ordered after it wait for a view that answers. Without a
// service manager (NOTIFY_SOCKET unset) both do nothing.

// The server listens.
void tell_service_manager_ready();
// The server is on its way out, after a signal.
void tell_service_manager_stopping();
