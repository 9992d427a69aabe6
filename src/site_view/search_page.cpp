#include "site_view/search_page.h"

#include "site_view/web_text.h"

namespace {

std::string attribute(const std::string& name, const std::string& value) {
  return " " + name + "=\"" + html_escaped(value) + "\"";
}

std::string search_box(const SearchAsked& asked, const SitePick& pick) {
  return "<form method=\"get\" action=\"/search\" class=\"search\">" + site_field(pick) +
         "<label>Employee ID, name or contact <input type=\"search\" name=\"q\" id=\"q\" required"
         " minlength=\"" +
         std::to_string(kShortestSearch) + "\" maxlength=\"" + std::to_string(kLongestSearch) +
         "\"" + attribute("value", asked.words) + "></label><label>From " +
         day_input("from", "from", shown_day(asked.from)) + "</label><label>To " +
         day_input("to", "to", shown_day(asked.to)) +
         "</label><button id=\"search\">Search</button></form>"
         "<p class=\"hint\">Finds any part of an employee ID, a name or a contact, in any case "
         "(at least " +
         std::to_string(kShortestSearch) +
         " characters), over at most a year, "
         "at the doors your role may see; newest first.</p>";
}

std::string hit_row(const SiteRow& hit, const SitePick& pick) {
  const Record& r = hit.record;
  const std::string door_day =
      door_link(hit.site, hit.station, pick) + url_encoded(picked_date_of(r.date));
  std::string html = "<tr class=\"" + band_class_of(r.status) + "\">" +
                     (many_sites(pick) ? "<td>" + html_escaped(hit.site) + "</td>" : "") +
                     "<td><a href=\"" + door_day + "\">" + html_escaped(r.date) +
                     "</a></td><td><a href=\"" + door_day + "\">" + html_escaped(hit.station) +
                     "</a></td>";
  for (const std::string* text : {&r.time, &r.employee_id, &r.name, &r.contact, &r.temp, &r.status})
    html += "<td>" + html_escaped(*text) + "</td>";
  return html + "</tr>";
}

std::string page_link(const SearchAsked& asked, const SitePick& pick, int page, const char* id,
                      const char* words) {
  return "<a id=\"" + std::string(id) + "\" href=\"/search?" + site_query(pick) +
         "q=" + url_encoded(asked.words) + "&amp;from=" + url_encoded(asked.from) +
         "&amp;to=" + url_encoded(asked.to) + "&amp;page=" + std::to_string(page) + "\">" + words +
         "</a> ";
}

std::string hits_html(const SearchForm& form, const SearchHits& hits, const SitePick& pick) {
  const SearchAsked& asked = form.asked;
  const std::string span = form.range->first() + " to " + form.range->last();
  if (hits.too_long)
    return "<p class=\"problem\" id=\"problem\">" +
           html_escaped("The search for “" + asked.words + "” from " + span +
                        " took too long: nearly every reading holds it. Give more of the employee "
                        "ID, name or contact, or a shorter range.") +
           "</p>";
  if (hits.rows.empty())
    return "<p id=\"hits-note\">" +
           html_escaped((asked.page ? "No more readings match “" : "No readings match “") +
                        asked.words + "” from " + span + ".") +
           "</p>";
  const int first = asked.page * kSearchPageHits + 1;
  std::string html = "<p id=\"hits-note\">" +
                     html_escaped("Readings matching “" + asked.words + "” from " + span + ", " +
                                  std::to_string(first) + " to " +
                                  std::to_string(first + static_cast<int>(hits.rows.size()) - 1) +
                                  ", newest first.") +
                     "</p><table class=\"rows\" id=\"hits\"><thead><tr>" +
                     (many_sites(pick) ? "<th>Site</th>" : "") +
                     "<th>Date</th><th>Door</th>"
                     "<th>Time</th><th>Employee_ID</th><th>Name</th><th>Contact</th>"
                     "<th>Temperature</th><th>Status</th></tr></thead><tbody>";
  for (const SiteRow& hit : hits.rows) html += hit_row(hit, pick);
  html += "</tbody></table><nav class=\"pages\">";
  if (asked.page > 0) html += page_link(asked, pick, asked.page - 1, "newer", "Newer hits");
  if (hits.more) html += page_link(asked, pick, asked.page + 1, "older", "Older hits");
  return html + "</nav>";
}

}  // namespace

std::string search_page(const Viewer& viewer, const SearchForm& form, const SearchHits* hits) {
  std::string body = search_box(form.asked, viewer.sites);
  if (!form.problem.empty())
    body += "<p class=\"problem\" id=\"problem\">" + html_escaped(form.problem) + "</p>";
  else if (hits)
    body += hits_html(form, *hits, viewer.sites);
  return page(viewer, "Search", body);
}
