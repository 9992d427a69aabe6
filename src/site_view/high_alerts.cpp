#include "site_view/high_alerts.h"

#include "common/record.h"
#include "site_view/html.h"
#include "site_view/web_text.h"

std::string high_count_text(int count, const char* what) {
  return std::to_string(count) + " HIGH " + (count == 1 ? "reading" : "readings") + what;
}

std::string filled_text(const std::string& text, const char* placeholder) {
  return text == placeholder ? std::string() : text;
}

std::string high_door(const HighReading& reading, bool many_sites) {
  return many_sites ? reading.site + ", " + reading.key.station : reading.key.station;
}

Html high_alerts_html(const Unacknowledged& alerts, bool many_sites, bool with_controls) {
  Html html =
      Html::markup("<section id=\"high-alerts\" class=\"alerts") +
      (alerts.total ? Html() : Html::markup(" none")) + Html::markup("\">") +
      (with_controls
           ? Html::markup("<div class=\"alert-controls\"><button type=\"button\" id=\"sound-on\" "
                          "aria-pressed=\"false\">Turn sound on</button><button type=\"button\" "
                          "id=\"notify-on\">Desktop notifications</button></div>")
           : Html()) +
      Html::markup("<p id=\"alerts-head\">") +
      Html::text(high_count_text(alerts.total, " not yet dealt with")) +
      Html::markup(": <a href=\"/high\">deal with them</a></p><ul id=\"alert-list\">");
  for (const HighReading& reading : alerts.newest) {
    const std::string name = filled_text(reading.name, kNamePlaceholder);
    html += Html::markup("<li>") +
            Html::text(high_door(reading, many_sites) + " at " + reading.key.time + ": " +
                       reading.key.temp + (name.empty() ? "" : ", " + name)) +
            Html::markup("</li>");
  }
  return html + Html::markup("</ul></section>");
}

std::string high_alerts_json(const Unacknowledged& alerts, bool many_sites) {
  std::string json = "{\"total\":" + std::to_string(alerts.total) + ",\"rows\":[";
  for (std::size_t i = 0; i < alerts.newest.size(); ++i) {
    const HighReading& reading = alerts.newest[i];
    json += std::string(i ? "," : "") + "{\"door\":" + json_string(high_door(reading, many_sites)) +
            ",\"time\":" + json_string(reading.key.time) +
            ",\"temp\":" + json_string(reading.key.temp) +
            ",\"occurrence\":" + std::to_string(reading.key.occurrence) +
            ",\"name\":" + json_string(filled_text(reading.name, kNamePlaceholder)) + "}";
  }
  return json + "]}";
}
