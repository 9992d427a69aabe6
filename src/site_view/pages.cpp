#include "site_view/pages.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "common/date_time_text.h"
#include "records/reading_rules.h"
#include "site_view/day_steps.h"
#include "site_view/form_tokens.h"
#include "site_view/high_alerts.h"
#include "site_view/site_name.h"
#include "site_view/web_text.h"

namespace {

using SystemTime = std::chrono::system_clock::time_point;
constexpr std::array kBandsInOrder = {Band::Low, Band::Normal, Band::Slight, Band::High};

// The page links of a paged list (pages from 1): first, previous, the pages near this one,
// next, last.
std::string page_links_html(const std::string& link, int page_number, int pages) {
  if (pages <= 1) return "";
  std::string html = "<nav class=\"pages\">";
  const auto to = [&](int page, const std::string& text, const char* rel = "") {
    html += "<a href=\"" + link + std::to_string(page) + "\"" +
            (*rel ? std::string(" rel=\"") + rel + "\"" : "") + ">" + text + "</a> ";
  };
  if (page_number > 1) to(page_number - 1, "← Newer", "prev");
  for (int page = 1; page <= pages; ++page) {
    const bool near = std::abs(page - page_number) <= 2 || page == 1 || page == pages;
    if (page == page_number)
      html += "<strong aria-current=\"page\">" + std::to_string(page) + "</strong> ";
    else if (near)
      to(page, std::to_string(page));
    else if (std::abs(page - page_number) == 3)
      html += "… ";
  }
  if (page_number < pages) to(page_number + 1, "Older →", "next");
  return html + "</nav>";
}

std::string band_class(const std::string& status) {
  for (const Band band : kBandsInOrder)
    if (status == look_of(band).status) {
      std::string name = status;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return "band-" + name;
    }
  return "band-none";
}

std::string hidden_token(const std::string& token) {
  return std::string("<input type=\"hidden\" name=\"") + kFormTokenField + "\" value=\"" +
         html_escaped(token) + "\">";
}

// What only a printed page shows at its top: the site, the page's title (its day) and when
// it was printed (print-time.js sets the moment of printing; this is the page's own).
std::string print_heading(const std::string& title) {
  const std::time_t now = std::time(nullptr);
  return "<p class=\"print-heading\">Meridal site " + html_escaped(site_name()) + " · " +
         html_escaped(title) + " · printed <span id=\"printed\">" + date_text(now) + " " +
         time_text(now) + "</span></p>";
}

}  // namespace

std::string page(const Viewer& viewer, const std::string& title, const std::string& body,
                 std::initializer_list<const char*> scripts, const std::string& body_class) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      html_escaped(title) +
      " — Meridal site</title>"
      "<link rel=\"stylesheet\" href=\"/static/site-view.css\">"
      "<link rel=\"stylesheet\" href=\"/static/bands.css\">";
  for (const char* script : scripts)
    html += "<script src=\"/static/" + std::string(script) + "\" defer></script>";
  html += "<script src=\"/static/print-time.js\" defer></script></head><body" +
          (body_class.empty() ? "" : " class=\"" + body_class + "\"") + ">" + print_heading(title);
  // A wall screen shows no controls.
  if (!viewer.role.empty() && body_class != "wall")
    html += "<header><nav><a href=\"" + site_link("/", viewer.sites) + "\">Today</a><a href=\"" +
            site_link("/search", viewer.sites) + "\">Search</a><a href=\"" +
            site_link("/downloads", viewer.sites) +
            "\">Download a range</a>"
            "<form method=\"get\" action=\"/day\" class=\"pick\">" +
            site_field(viewer.sites) + "<label>A day " + day_input("day", "pick-day", "") +
            "</label><button>Show</button></form>" + site_picker_html(viewer.sites) +
            "</nav><form method=\"post\" action=\"/sign-out\" class=\"who\">" +
            hidden_token(viewer.sign_out_token) + "<span>Signed in as " +
            html_escaped(viewer.role) +
            "</span><button id=\"sign-out\">Sign out</button></form></header>";
  return html + "<main><h1>" + html_escaped(title) + "</h1>" + body + "</main></body></html>\n";
}

std::string site_link(const std::string& path, const SitePick& pick) {
  if (pick.picked.empty()) return path;
  return path + "?site=" + url_encoded(pick.picked);
}

std::string door_link(const std::string& site, const std::string& station, const SitePick& pick) {
  return "/door?" + (many_sites(pick) ? "site=" + url_encoded(site) + "&amp;" : "") +
         "station=" + url_encoded(station) + "&amp;date=";
}

namespace {

std::string tile(const DoorDay& door, const std::string& date, const SitePick& pick,
                 SystemTime now) {
  std::string html =
      "<section class=\"tile\"><h2><a href=\"" + door_link(door.site, door.station, pick) +
      picked_date_of(date) + "\">" + html_escaped(door.station) + "</a>" +
      (many_sites(pick) ? " <span class=\"site\">" + html_escaped(door.site) + "</span>" : "") +
      "</h2><div class=\"bands\">";
  for (const Band band : kBandsInOrder)
    html += std::string("<span class=\"band-cell\"><span class=\"band-name\">") +
            look_of(band).status + "</span><span class=\"band " + band_class(look_of(band).status) +
            "\" title=\"" + look_of(band).status + "\">" +
            std::to_string(door.by_band[static_cast<std::size_t>(band)]) + "</span></span>";
  html += "</div><div class=\"total\">Total " + std::to_string(door.total) +
          "</div><div class=\"last\">Last reading " + html_escaped(door.last_time) + "</div>";
  const long heard = heard_seconds(door, now);
  return html + "<div class=\"heard" + (heard >= kSilentSeconds ? " silent" : "") +
         "\" data-heard=\"" + std::to_string(heard) + "\">" + heard_line(heard) +
         "</div></section>";
}

std::string counts_table(const std::vector<DoorDay>& doors, const std::string& date,
                         const SitePick& pick) {
  const bool many = many_sites(pick);
  std::string html = std::string("<table class=\"counts\"><thead><tr>") +
                     (many ? "<th>Site</th>" : "") + "<th>Door</th>";
  for (const Band band : kBandsInOrder)
    html +=
        "<th class=\"" + band_class(look_of(band).status) + "\">" + look_of(band).status + "</th>";
  html += "<th>Total</th><th>Last reading</th></tr></thead><tbody>";
  for (const DoorDay& door : doors) {
    html += "<tr>" + (many ? "<td>" + html_escaped(door.site) + "</td>" : "") + "<td><a href=\"" +
            door_link(door.site, door.station, pick) + picked_date_of(date) + "\">" +
            html_escaped(door.station) + "</a></td>";
    for (const Band band : kBandsInOrder)
      html += "<td>" + std::to_string(door.by_band[static_cast<std::size_t>(band)]) + "</td>";
    html += "<td>" + std::to_string(door.total) + "</td><td>" + html_escaped(door.last_time) +
            "</td></tr>";
  }
  return html + "</tbody></table>";
}

std::string high_banner(int high, const SitePick& pick) {
  return "<a id=\"high-banner\" href=\"" + site_link("/high", pick) + "\" class=\"banner" +
         std::string(high ? "" : " quiet") + "\">" + std::to_string(high) + " HIGH " +
         (high == 1 ? "reading" : "readings") + " today</a>";
}

// Links to the day before and the day after, on every day's page, with any day.
std::string day_steps_html(const std::string& path_and_query, const std::string& date) {
  std::string html = "<nav class=\"day-steps\">";
  if (const auto before = day_after(date, -1))
    html += "<a id=\"day-before\" href=\"" + path_and_query + picked_date_of(*before) + "\">← " +
            *before + "</a> ";
  if (const auto after = day_after(date, 1))
    html += "<a id=\"day-after\" href=\"" + path_and_query + picked_date_of(*after) + "\">" +
            *after + " →</a>";
  return html + "</nav>";
}

// Each shown site's link to head office, up or down; nothing outside head office.
std::string site_links_html(const std::vector<SiteLink>& links, SystemTime now) {
  if (links.empty()) return "";
  std::string html = "<ul id=\"site-links\" class=\"site-links\">";
  for (const SiteLink& link : links)
    html += std::string("<li class=\"") + (link_up(link, now) ? "link-up" : "link-down") + "\">" +
            html_escaped(link_line(link, now)) + "</li>";
  return html + "</ul>";
}

std::string row_html(const SiteRow& row, bool many) {
  const Record& r = row.record;
  return "<tr class=\"" + band_class(r.status) + "\">" +
         (many ? "<td>" + html_escaped(row.site) + "</td>" : "") + "<td>" +
         html_escaped(row.station) + "</td><td>" + html_escaped(r.time) + "</td><td>" +
         html_escaped(r.temp) + "</td><td>" + html_escaped(r.status) + "</td><td>" +
         html_escaped(filled_name(r)) + "</td></tr>";
}

}  // namespace

std::optional<std::string> record_date_of(const std::string& picked) {
  if (picked.size() != 10 || picked[4] != '-' || picked[7] != '-') return std::nullopt;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (picked[i] < '0' || picked[i] > '9') return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(picked.substr(0, 4))),
                                        std::chrono::month(std::stoul(picked.substr(5, 2))),
                                        std::chrono::day(std::stoul(picked.substr(8, 2)))};
  if (!day.ok()) return std::nullopt;
  return picked.substr(8, 2) + "-" + picked.substr(5, 2) + "-" + picked.substr(0, 4);
}

std::string picked_date_of(const std::string& record_date) {
  if (record_date.size() != 10) return {};
  return record_date.substr(6, 4) + "-" + record_date.substr(3, 2) + "-" + record_date.substr(0, 2);
}

std::string picked_of_typed(const std::string& text) {
  if (const auto record_date = typed_record_date(text)) return picked_date_of(*record_date);
  return text;
}

std::string day_input(const std::string& name, const std::string& id, const std::string& shown) {
  return "<input type=\"text\" name=\"" + name + "\" id=\"" + id +
         "\" required inputmode=\"numeric\" pattern=\"[0-9]{2}-[0-9]{2}-[0-9]{4}\" "
         "placeholder=\"dd-mm-yyyy\" size=\"10\" title=\"The day as dd-mm-yyyy\" value=\"" +
         html_escaped(shown) + "\">";
}

std::string shown_day(const std::string& picked) { return record_date_of(picked).value_or(picked); }

std::string heard_text(long seconds) {
  if (seconds < 60) return "just now";
  return silence_text(seconds) + " ago";
}

std::string filled_name(const Record& record) { return filled_text(record.name, kNamePlaceholder); }

std::string heard_line(long seconds) {
  if (seconds >= kLongAgoSeconds)
    return "Last heard from " + std::to_string(seconds / 86400) + " days ago";
  if (seconds >= kSilentSeconds) return "No records for " + silence_text(seconds);
  return "Heard from " + heard_text(seconds);
}

std::string silence_text(long seconds) {
  const long minutes = seconds / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

std::string band_stylesheet() {
  std::string css;
  for (const Band band : kBandsInOrder) {
    const BandLook& look = look_of(band);
    css += "." + band_class(look.status) + " { background: " + look.row_style.background +
           "; color: " + (look.row_style.foreground.empty() ? "black" : look.row_style.foreground) +
           "; }\n";
  }
  return css;
}

std::string band_class_of(const std::string& status) { return band_class(status); }

std::string sign_in_page(const std::string& message, const std::string& form_token) {
  std::string body;
  if (!message.empty())
    body += "<p class=\"problem\" id=\"problem\">" + html_escaped(message) + "</p>";
  body += "<form method=\"post\" action=\"/sign-in\" class=\"sign-in\">" +
          hidden_token(form_token) +
          "<label>Role <input name=\"role\" id=\"role\" autocomplete=\"username\" required></label>"
          "<label>Password <input name=\"password\" id=\"password\" type=\"password\" "
          "autocomplete=\"current-password\" required></label>"
          "<button id=\"sign-in\">Sign in</button></form>"
          "<p class=\"hint\">Sign in with your role at the site's database.</p>";
  return page({}, "Sign in", body);
}

std::string message_page(const Viewer& viewer, const std::string& title, const std::string& text) {
  return page(viewer, title, "<p class=\"problem\">" + html_escaped(text) + "</p>");
}

std::string zone_note(const TodayState& today) {
  return "Reading times are each door's own clock; today is " + today.date + " in " + today.zone +
         ", the view's time zone.";
}

std::string today_page(const Viewer& viewer, const TodayState& today, SystemTime now,
                       TodayLook look) {
  const bool wall = look == TodayLook::Wall;
  const bool many = many_sites(viewer.sites);
  // A wall screen shows the HIGH readings not dealt with, without the alert's buttons.
  std::string body = high_alerts_html(today.alerts, !wall) +
                     high_banner(high_readings(today.doors), viewer.sites) +
                     site_links_html(today.links, now) + "<p id=\"zone\" class=\"hint\">" +
                     html_escaped(zone_note(today)) + "</p><div id=\"tiles\" class=\"tiles\"" +
                     (many ? " data-many-sites=\"1\"" : "") + ">";
  for (const DoorDay& door : today.doors) body += tile(door, today.date, viewer.sites, now);
  if (today.doors.empty()) body += "<p class=\"hint\">No readings yet today.</p>";
  body += "</div>";
  body +=
      std::string(
          "<h2>Newest readings, by reading time <span id=\"live\" class=\"live\">connecting…</span></h2>"
          "<table class=\"rows\"><thead><tr>") +
      (many ? "<th>Site</th>" : "") +
      "<th>Door</th><th>Time</th><th>Temperature</th>"
      "<th>Status</th><th>Name</th></tr></thead><tbody id=\"newest\">";
  for (const SiteRow& row : today.newest) body += row_html(row, many);
  body += "</tbody></table>";
  if (!wall)
    body += "<p class=\"controls\"><a id=\"download\" href=\"/download?date=" +
            picked_date_of(today.date) +
            "\">Download today's XLSX</a> · "
            "<a id=\"wall-link\" href=\"/?" +
            site_query(viewer.sites) + "wall=1\">Wall screen</a></p>";
  return page(viewer, "Today, " + today.date, body, {"today.js", "high-alert.js"},
              wall ? "wall" : "");
}

std::string today_json(const TodayState& today, SystemTime now) {
  std::string json = "{\"date\":" + json_string(today.date) +
                     ",\"picked\":" + json_string(picked_date_of(today.date)) +
                     ",\"zone\":" + json_string(zone_note(today)) +
                     ",\"many_sites\":" + (today.sites.size() > 1 ? "true" : "false") +
                     ",\"links\":[";
  for (std::size_t i = 0; i < today.links.size(); ++i)
    json += std::string(i ? "," : "") +
            "{\"up\":" + (link_up(today.links[i], now) ? "true" : "false") +
            ",\"text\":" + json_string(link_line(today.links[i], now)) + "}";
  json += "],\"high\":" + std::to_string(high_readings(today.doors)) + ",\"doors\":[";
  for (std::size_t i = 0; i < today.doors.size(); ++i) {
    const DoorDay& d = today.doors[i];
    json += std::string(i ? "," : "") + "{\"site\":" + json_string(d.site) +
            ",\"station\":" + json_string(d.station) + ",\"bands\":[" +
            std::to_string(d.by_band[0]) + "," + std::to_string(d.by_band[1]) + "," +
            std::to_string(d.by_band[2]) + "," + std::to_string(d.by_band[3]) +
            "],\"total\":" + std::to_string(d.total) + ",\"last\":" + json_string(d.last_time) +
            ",\"heard\":" + std::to_string(heard_seconds(d, now)) + "}";
  }
  json += "],\"rows\":[";
  for (std::size_t i = 0; i < today.newest.size(); ++i) {
    const Record& r = today.newest[i].record;
    json += std::string(i ? "," : "") + "{\"site\":" + json_string(today.newest[i].site) +
            ",\"station\":" + json_string(today.newest[i].station) +
            ",\"time\":" + json_string(r.time) + ",\"temp\":" + json_string(r.temp) +
            ",\"status\":" + json_string(r.status) + ",\"name\":" + json_string(filled_name(r)) +
            "}";
  }
  // The alerts last: the bench finds a row in them by what follows this name.
  return json + "],\"alerts\":" + high_alerts_json(today.alerts) + "}";
}

std::string day_page(const Viewer& viewer, const std::string& date,
                     const std::vector<DoorDay>& doors, const std::string& charts, ChartUnit unit) {
  const std::string unit_query =
      site_query(viewer.sites) + (unit == ChartUnit::Fahrenheit ? "unit=F&amp;" : "");
  std::string body = day_steps_html("/day?" + unit_query + "date=", date);
  if (doors.empty()) {
    body += "<p class=\"hint\">No readings that day.</p>";
  } else {
    const bool celsius = unit == ChartUnit::Celsius;
    body += counts_table(doors, date, viewer.sites) +
            "<p class=\"controls\"><a href=\"/download?date=" + picked_date_of(date) +
            "\">Download the day's XLSX</a> · <a id=\"chart-unit\" href=\"/day?" +
            site_query(viewer.sites) + (celsius ? "unit=F&amp;" : "") +
            "date=" + picked_date_of(date) + "\">Chart in " + (celsius ? "°F" : "°C") + "</a></p>" +
            charts;
  }
  return page(viewer, "The day " + date, body);
}

std::string door_day_page(const Viewer& viewer, const std::string& station, const std::string& date,
                          const DoorPage& door, int page_number) {
  const int pages = door_pages(door.total);
  const std::string day_link =
      "/door?" + site_query(viewer.sites) + "station=" + url_encoded(station) + "&amp;date=";
  std::string body = day_steps_html(day_link, date) + "<p>" + std::to_string(door.total) +
                     (door.total == 1 ? " reading" : " readings") + ", newest first";
  if (pages > 1) body += ", page " + std::to_string(page_number) + " of " + std::to_string(pages);
  body += ". <a href=\"/day?" + site_query(viewer.sites) + "date=" + picked_date_of(date) +
          "\">The whole day</a></p>";
  const std::string links =
      page_links_html(day_link + picked_date_of(date) + "&amp;page=", page_number, pages);
  body += links +
          "<div class=\"table-box\"><table class=\"rows\"><thead><tr><th>Employee_ID</th>"
          "<th>Name</th><th>Contact</th><th>Temperature</th><th>Status</th><th>Time</th>"
          "<th>Date</th></tr></thead><tbody>";
  for (const Record& r : door.records) {
    body += "<tr class=\"" + band_class(r.status) + "\">";
    for (const std::string& text :
         {filled_text(r.employee_id, kGuest), filled_text(r.name, kNamePlaceholder),
          filled_text(r.contact, kContactPlaceholder), r.temp, r.status, r.time, r.date})
      body += "<td>" + html_escaped(text) + "</td>";
    body += "</tr>";
  }
  body += "</tbody></table></div>" + links;
  const std::string at_site = viewer.sites.picked.empty() ? "" : " at " + viewer.sites.picked;
  return page(viewer, station + at_site + ", " + date, body);
}

int door_pages(std::size_t total) {
  return std::max(1, static_cast<int>((total + kDoorPageRows - 1) / kDoorPageRows));
}
