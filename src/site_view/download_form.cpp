#include "site_view/download_form.h"

#include "site_view/pages.h"

namespace {

constexpr std::size_t kLongestDoor = 63;  // PostgreSQL's longest name, a door's login

std::string value(const std::map<std::string, std::string>& query, const char* name) {
  const auto found = query.find(name);
  return found == query.end() ? std::string() : found->second;
}

bool fit_door(const std::string& door) {
  if (door.size() > kLongestDoor) return false;
  for (const char c : door)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

DownloadForm read_download_form(const std::map<std::string, std::string>& query, const std::string& today) {
  DownloadForm form;
  DownloadAsked& asked = form.asked;
  asked.from = query.count("from") ? value(query, "from") : picked_date_of(today);
  asked.to = query.count("to") ? value(query, "to") : picked_date_of(today);
  asked.door = value(query, "door");
  if (query.count("format")) asked.format = value(query, "format");
  if (asked.format != "xlsx" && asked.format != "csv") {
    form.problem = "Pick XLSX or CSV.";
    asked.format = "xlsx";
    return form;
  }
  if (!fit_door(asked.door)) {
    form.problem = "No such door.";
    return form;
  }
  auto range = date_range_of(asked.from, asked.to);
  if (auto* problem = std::get_if<std::string>(&range)) {
    form.problem = *problem;
    return form;
  }
  form.range = std::move(std::get<DateRange>(range));
  return form;
}
