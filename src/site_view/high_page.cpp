#include "site_view/high_page.h"

#include "common/date_time_text.h"
#include "common/record.h"
#include "site_view/high_alerts.h"
#include "site_view/form_tokens.h"
#include "site_view/html.h"

namespace {

Html hidden(const char* name, const std::string& value) {
  return Html::markup("<input type=\"hidden\" name=\"") + Html::text(name) +
         Html::markup("\" value=\"") + Html::text(value) + Html::markup("\">");
}

std::string acknowledged_text(const Acknowledgement& done) {
  return "by " + done.role + " at " + date_text(done.at) + " " + time_text(done.at);
}

Html dealt_with_cell(const HighReading& reading, const Viewer& viewer, bool may_acknowledge) {
  if (reading.acknowledged) {
    const Acknowledgement& done = *reading.acknowledged;
    Html html = Html::markup("<td class=\"acknowledged\"><span class=\"who\">") +
                Html::text(acknowledged_text(done)) + Html::markup("</span>");
    if (!done.note.empty())
      html += Html::markup("<div class=\"note\">") + Html::text(done.note) + Html::markup("</div>");
    return html + Html::markup("</td>");
  }
  if (!may_acknowledge) return Html::markup("<td class=\"open\">Not yet</td>");
  const ReadingKey& key = reading.key;
  return Html::markup(
             "<td class=\"open\"><form method=\"post\" action=\"/acknowledge\" "
             "class=\"acknowledge\">") +
         hidden(kFormTokenField, viewer.sign_out_token) + hidden("station", key.station) +
         hidden("date", key.date) + hidden("time", key.time) + hidden("temp", key.temp) +
         hidden("occurrence", std::to_string(key.occurrence)) +
         Html::markup("<input name=\"note\" maxlength=\"") +
         Html::text(std::to_string(kLongestNote)) +
         Html::markup(
             "\" placeholder=\"What was done (optional)\" aria-label=\"Note\">"
             "<button>Mark as dealt with</button></form></td>");
}

}  // namespace

Html high_page(const Viewer& viewer, const std::string& date,
               const std::vector<HighReading>& readings, bool may_acknowledge) {
  int open = 0;
  for (const HighReading& reading : readings) open += !reading.acknowledged;
  Html body = Html::markup(
                  "<form method=\"get\" action=\"/high\" class=\"pick\"><label>HIGH readings of ") +
              day_input("day", "high-day", date) +
              Html::markup("</label><button>Show</button></form>");
  if (!may_acknowledge)
    body += Html::markup(
        "<p class=\"hint\" id=\"no-acknowledging\">This role shows the HIGH readings it may "
        "read (a door's own, or at head office its sites'), but only a supervisor's reader "
        "role can mark them as dealt with, at the site.</p>");
  body += Html::markup("<p id=\"high-count\">") +
          Html::text(high_count_text(static_cast<int>(readings.size()), "") + ", " +
                     std::to_string(open) + " not yet dealt with");
  if (readings.size() >= static_cast<std::size_t>(kHighPageRows))
    body += Html::text(" (the newest " + std::to_string(kHighPageRows) + " shown)");
  body += Html::markup(". Newest first, by each door's reading time.</p>");
  if (readings.empty()) return page(viewer, "HIGH readings, " + date, body);
  const bool many = many_sites(viewer.sites);
  body +=
      Html::markup("<div class=\"high-box\"><table class=\"rows high\"><thead><tr>") +
      (many ? Html::markup("<th>Site</th>") : Html()) +
      Html::markup(
          "<th>Door</th><th>Time</th><th>Temperature</th><th>Name</th><th>Contact</th><th>Dealt with</th>"
          "</tr></thead><tbody id=\"high-readings\">");
  for (const HighReading& reading : readings)
    body += Html::markup("<tr class=\"band-high") +
            (reading.acknowledged ? Html::markup(" dealt") : Html()) + Html::markup("\">") +
            (many ? text_cell(reading.site) : Html()) + text_cell(reading.key.station) +
            text_cell(reading.key.time) + text_cell(reading.key.temp) +
            text_cell(filled_text(reading.name, kNamePlaceholder)) +
            text_cell(filled_text(reading.contact, kContactPlaceholder)) +
            dealt_with_cell(reading, viewer, may_acknowledge) + Html::markup("</tr>");
  return page(viewer, "HIGH readings, " + date, body + Html::markup("</tbody></table></div>"));
}
