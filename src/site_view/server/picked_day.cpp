#include "site_view/server/picked_day.h"

#include "common/date_time_text.h"
#include "site_view/day_steps.h"

std::optional<std::string> picked_day(const ViewRequest& request) {
  if (request.has("day")) return typed_record_date(request.param("day"));
  if (!request.has("date")) return today_text();
  return record_date_of(request.param("date"));
}

ViewReply no_such_day(const Viewer& viewer) {
  return ViewReply::html(400, message_page(viewer, "No such day",
                                           "Type a day as dd-mm-yyyy, for example 30-12-2026."));
}
