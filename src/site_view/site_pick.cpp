#include "site_view/site_pick.h"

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
  std::string html =
      "<form method=\"get\" action=\"" + html_escaped(pick.path) + "\" class=\"site-pick\">";
  for (const auto& [name, value] : pick.kept)
    html += "<input type=\"hidden\" name=\"" + html_escaped(name) + "\" value=\"" +
            html_escaped(value) + "\">";
  html += "<label>Site <select name=\"site\" id=\"site-pick\"><option value=\"\"" +
          std::string(pick.picked.empty() ? " selected" : "") + ">All sites</option>";
  for (const std::string& site : pick.sites)
    html += "<option value=\"" + html_escaped(site) + "\"" +
            (site == pick.picked ? " selected" : "") + ">" + html_escaped(site) + "</option>";
  return html + "</select></label><button id=\"site-show\">Show</button></form>";
}
