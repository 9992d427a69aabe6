#include "site_view/site_pick.h"

#include "site_view/web_text.h"

bool many_sites(const SitePick& pick) { return pick.sites.size() > 1; }

Html site_query(const SitePick& pick) {
  if (pick.picked.empty()) return {};
  return Html::text("site=" + url_encoded(pick.picked)) + Html::markup("&amp;");
}

Html site_field(const SitePick& pick) {
  if (pick.picked.empty()) return {};
  return Html::markup("<input type=\"hidden\" name=\"site\" value=\"") + Html::text(pick.picked) +
         Html::markup("\">");
}

Html site_picker_html(const SitePick& pick) {
  if (!many_sites(pick)) return {};
  Html html = Html::markup("<form method=\"get\" action=\"") + Html::text(pick.path) +
              Html::markup("\" class=\"site-pick\">");
  for (const auto& [name, value] : pick.kept)
    html += Html::markup("<input type=\"hidden\" name=\"") + Html::text(name) +
            Html::markup("\" value=\"") + Html::text(value) + Html::markup("\">");
  html += Html::markup("<label>Site <select name=\"site\" id=\"site-pick\"><option value=\"\"") +
          (pick.picked.empty() ? Html::markup(" selected") : Html()) +
          Html::markup(">All sites</option>");
  for (const std::string& site : pick.sites)
    html += Html::markup("<option value=\"") + Html::text(site) + Html::markup("\"") +
            (site == pick.picked ? Html::markup(" selected") : Html()) + Html::markup(">") +
            Html::text(site) + Html::markup("</option>");
  return html + Html::markup("</select></label><button id=\"site-show\">Show</button></form>");
}
