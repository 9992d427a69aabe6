#pragma once
#include <string>

#include "common/ui/off_ui_thread.h"
#include "shell/ui/dashboard.h"

// Opens a new Update dialog for the focused row of the dashboard's record table, named on
// its first line; the row's record is in the file at database_path and is written in calls;
// with site_in_use the change is also noted for the site server.
void open_update_window(const std::string& database_path, bool site_in_use,
                        const Dashboard& dashboard, OffUiThreadCalls& calls);
