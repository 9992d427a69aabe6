#pragma once
#include <optional>
#include <string>

#include "site_view/pages.h"
#include "site_view/server/view_request.h"

// The day a page shows: from ?day=dd-mm-yyyy as typed or ?date=yyyy-mm-dd as linked, today
// without either; nothing when it is no day.
std::optional<std::string> picked_day(const ViewRequest& request);
// The answer to a day that is no day.
ViewReply no_such_day(const Viewer& viewer);
