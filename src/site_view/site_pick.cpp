#include "site_view/site_pick.h"

#include <algorithm>

#include "site_view/web_text.h"

bool many_sites(const SitePick& pick) { return pick.sites.size() > 1; }

std::string site_query(const SitePick& pick) {
  if (pick.picked.empty()) return "";
  return "site=" + url_encoded(pick.picked) + "&amp;";
}

std::string site_field(const SitePick& pick) {
  if (pick.picked.empty()) return "";
  return "<input type=\"hidden\" name=\"site\" value=\"" + html_escaped(pick.picked) + "\">";
}

std::string site_picker_html(const SitePick& pick) {
  if (!many_sites(pick)) return "";
  std::string html = "<form method=\"get\" action=\"" + html_escaped(pick.path) +
                     "\" class=\"site-pick\">";
  for (const auto& [name, value] : pick.kept)
    html += "<input type=\"hidden\" name=\"" + html_escaped(name) + "\" value=\"" +
            html_escaped(value) + "\">";
  html += "<label>Site <select name=\"site\" id=\"site-pick\"><option value=\"\"" +
          std::string(pick.picked.empty() ? " selected" : "") + ">All sites</option>";
  for (const std::string& site : pick.sites)
    html += "<option value=\"" + html_escaped(site) + "\"" + (site == pick.picked ? " selected" : "") +
            ">" + html_escaped(site) + "</option>";
  return html + "</select></label><button id=\"site-show\">Show</button></form>";
}

std::vector<DoorDay> doors_of_site(const std::vector<DoorDay>& doors, const std::string& picked) {
  if (picked.empty()) return doors;
  std::vector<DoorDay> kept;
  std::copy_if(doors.begin(), doors.end(), std::back_inserter(kept),
               [&](const DoorDay& door) { return door.site == picked; });
  return kept;
}

std::vector<std::string> known_sites(std::vector<std::string> sites, const std::string& picked) {
  if (!picked.empty()) sites.push_back(picked);
  std::sort(sites.begin(), sites.end());
  sites.erase(std::unique(sites.begin(), sites.end()), sites.end());
  return sites;
}
