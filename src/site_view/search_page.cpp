#include "site_view/search_page.h"

#include "site_view/html.h"
#include "site_view/web_text.h"

namespace {

Html search_box(const SearchAsked& asked, const SitePick& pick) {
  return Html::markup("<form method=\"get\" action=\"/search\" class=\"search\">") +
         site_field(pick) +
         Html::markup(
             "<label>Employee ID, name or contact <input type=\"search\" name=\"q\" id=\"q\" "
             "required minlength=\"") +
         Html::text(std::to_string(kShortestSearch)) + Html::markup("\" maxlength=\"") +
         Html::text(std::to_string(kLongestSearch)) + Html::markup("\" value=\"") +
         Html::text(asked.words) + Html::markup("\"></label><label>From ") +
         day_input("from", "from", shown_day(asked.from)) + Html::markup("</label><label>To ") +
         day_input("to", "to", shown_day(asked.to)) +
         Html::markup(
             "</label><button id=\"search\">Search</button></form>"
             "<p class=\"hint\">Finds any part of an employee ID, a name or a contact, in any "
             "case (at least ") +
         Html::text(std::to_string(kShortestSearch)) +
         Html::markup(
             " characters), over at most a year, at the doors your role may see; newest "
             "first.</p>");
}

Html hit_row(const SiteRow& hit, const SitePick& pick) {
  const Record& r = hit.record;
  const Html door_day =
      door_link(hit.site, hit.station, pick) + Html::text(url_encoded(picked_date_of(r.date)));
  Html html = Html::markup("<tr class=\"") + Html::text(band_class_of(r.status)) +
              Html::markup("\">") + (many_sites(pick) ? text_cell(hit.site) : Html()) +
              Html::markup("<td><a href=\"") + door_day + Html::markup("\">") + Html::text(r.date) +
              Html::markup("</a></td><td><a href=\"") + door_day + Html::markup("\">") +
              Html::text(hit.station) + Html::markup("</a></td>");
  for (const std::string* text : {&r.time, &r.employee_id, &r.name, &r.contact, &r.temp, &r.status})
    html += text_cell(*text);
  return html + Html::markup("</tr>");
}

Html page_link(const SearchAsked& asked, const SitePick& pick, int page, const char* id,
               const char* words) {
  return Html::markup("<a id=\"") + Html::text(id) + Html::markup("\" href=\"/search?") +
         site_query(pick) + Html::text("q=" + url_encoded(asked.words)) +
         Html::markup("&amp;from=") + Html::text(url_encoded(asked.from)) +
         Html::markup("&amp;to=") + Html::text(url_encoded(asked.to)) + Html::markup("&amp;page=") +
         Html::text(std::to_string(page)) + Html::markup("\">") + Html::text(words) +
         Html::markup("</a> ");
}

Html hits_html(const SearchForm& form, const SearchHits& hits, const SitePick& pick) {
  const SearchAsked& asked = form.asked;
  const std::string span = form.range->first() + " to " + form.range->last();
  if (hits.too_long)
    return Html::markup("<p class=\"problem\" id=\"problem\">") +
           Html::text("The search for “" + asked.words + "” from " + span +
                      " took too long: nearly every reading holds it. Give more of the employee "
                      "ID, name or contact, or a shorter range.") +
           Html::markup("</p>");
  if (hits.rows.empty())
    return Html::markup("<p id=\"hits-note\">") +
           Html::text((asked.page ? "No more readings match “" : "No readings match “") +
                      asked.words + "” from " + span + ".") +
           Html::markup("</p>");
  const int first = asked.page * kSearchPageHits + 1;
  Html html = Html::markup("<p id=\"hits-note\">") +
              Html::text("Readings matching “" + asked.words + "” from " + span + ", " +
                         std::to_string(first) + " to " +
                         std::to_string(first + static_cast<int>(hits.rows.size()) - 1) +
                         ", newest first.") +
              Html::markup("</p><table class=\"rows\" id=\"hits\"><thead><tr>") +
              (many_sites(pick) ? Html::markup("<th>Site</th>") : Html()) +
              Html::markup(
                  "<th>Date</th><th>Door</th>"
                  "<th>Time</th><th>Employee_ID</th><th>Name</th><th>Contact</th>"
                  "<th>Temperature</th><th>Status</th></tr></thead><tbody>");
  for (const SiteRow& hit : hits.rows) html += hit_row(hit, pick);
  html += Html::markup("</tbody></table><nav class=\"pages\">");
  if (asked.page > 0) html += page_link(asked, pick, asked.page - 1, "newer", "Newer hits");
  if (hits.more) html += page_link(asked, pick, asked.page + 1, "older", "Older hits");
  return html + Html::markup("</nav>");
}

}  // namespace

Html search_page(const Viewer& viewer, const SearchForm& form, const SearchHits* hits) {
  Html body = search_box(form.asked, viewer.sites);
  if (!form.problem.empty())
    body += Html::markup("<p class=\"problem\" id=\"problem\">") + Html::text(form.problem) +
            Html::markup("</p>");
  else if (hits)
    body += hits_html(form, *hits, viewer.sites);
  return page(viewer, "Search", body);
}
