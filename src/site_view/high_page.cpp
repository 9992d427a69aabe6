#include "site_view/high_page.h"

#include "common/date_time_text.h"
#include "common/record.h"
#include "site_view/high_alerts.h"
#include "site_view/form_tokens.h"
#include "site_view/web_text.h"

namespace {

std::string cell(const std::string& text) { return "<td>" + html_escaped(text) + "</td>"; }

std::string hidden(const char* name, const std::string& value) {
  return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
         html_escaped(value) + "\">";
}

std::string acknowledged_text(const Acknowledgement& done) {
  return "by " + done.role + " at " + date_text(done.at) + " " + time_text(done.at);
}

std::string dealt_with_cell(const HighReading& reading, const Viewer& viewer,
                            bool may_acknowledge) {
  if (reading.acknowledged) {
    const Acknowledgement& done = *reading.acknowledged;
    std::string html = "<td class=\"acknowledged\"><span class=\"who\">" +
                       html_escaped(acknowledged_text(done)) + "</span>";
    if (!done.note.empty()) html += "<div class=\"note\">" + html_escaped(done.note) + "</div>";
    return html + "</td>";
  }
  if (!may_acknowledge) return "<td class=\"open\">Not yet</td>";
  const ReadingKey& key = reading.key;
  return "<td class=\"open\"><form method=\"post\" action=\"/acknowledge\" class=\"acknowledge\">" +
         hidden(kFormTokenField, viewer.sign_out_token) + hidden("station", key.station) +
         hidden("date", key.date) + hidden("time", key.time) + hidden("temp", key.temp) +
         hidden("occurrence", std::to_string(key.occurrence)) +
         "<input name=\"note\" maxlength=\"" + std::to_string(kLongestNote) +
         "\" placeholder=\"What was done (optional)\" aria-label=\"Note\">"
         "<button>Mark as dealt with</button></form></td>";
}

}  // namespace

std::string high_page(const Viewer& viewer, const std::string& date,
                      const std::vector<HighReading>& readings, bool may_acknowledge) {
  int open = 0;
  for (const HighReading& reading : readings) open += !reading.acknowledged;
  std::string body =
      "<form method=\"get\" action=\"/high\" class=\"pick\"><label>HIGH readings of " +
      day_input("day", "high-day", date) + "</label><button>Show</button></form>";
  if (!may_acknowledge)
    body +=
        "<p class=\"hint\" id=\"no-acknowledging\">This role shows the HIGH readings it may "
        "read (a door's own, or at head office its sites'), but only a supervisor's reader "
        "role can mark them as dealt with, at the site.</p>";
  body += "<p id=\"high-count\">" + high_count_text(static_cast<int>(readings.size()), "") + ", " +
          std::to_string(open) + " not yet dealt with";
  if (readings.size() >= static_cast<std::size_t>(kHighPageRows))
    body += " (the newest " + std::to_string(kHighPageRows) + " shown)";
  body += ". Newest first, by each door's reading time.</p>";
  if (readings.empty()) return page(viewer, "HIGH readings, " + date, body);
  body +=
      "<div class=\"high-box\"><table class=\"rows high\"><thead><tr><th>Door</th>"
      "<th>Time</th><th>Temperature</th><th>Name</th><th>Contact</th><th>Dealt with</th>"
      "</tr></thead><tbody id=\"high-readings\">";
  for (const HighReading& reading : readings)
    body += std::string("<tr class=\"band-high") + (reading.acknowledged ? " dealt" : "") + "\">" +
            cell(reading.key.station) + cell(reading.key.time) + cell(reading.key.temp) +
            cell(filled_text(reading.name, kNamePlaceholder)) +
            cell(filled_text(reading.contact, kContactPlaceholder)) +
            dealt_with_cell(reading, viewer, may_acknowledge) + "</tr>";
  return page(viewer, "HIGH readings, " + date, body + "</tbody></table></div>");
}
