#include "site_view/download_form.h"

#include "site_view/pages.h"
#include "site_view/url_query.h"

namespace {

constexpr std::size_t kLongestDoor = 63;  // PostgreSQL's longest name, a door's login

bool fit_door(const std::string& door) {
  return door.size() <= kLongestDoor && !has_control_character(door);
}

}  // namespace

DownloadForm read_download_form(const std::map<std::string, std::string>& query,
                                const std::string& today) {
  DownloadForm form;
  DownloadAsked& asked = form.asked;
  asked.from =
      query.count("from") ? picked_of_typed(field_value(query, "from")) : picked_date_of(today);
  asked.to = query.count("to") ? picked_of_typed(field_value(query, "to")) : picked_date_of(today);
  asked.door = field_value(query, "door");
  asked.site = field_value(query, "site");
  if (query.count("format")) asked.format = field_value(query, "format");
  if (asked.format != "xlsx" && asked.format != "csv") {
    form.problem = "Pick XLSX or CSV.";
    asked.format = "xlsx";
    return form;
  }
  if (!fit_door(asked.door)) {
    form.problem = "No such door.";
    return form;
  }
  set_range(form, asked.from, asked.to);
  return form;
}
