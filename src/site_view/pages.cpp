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
#include "site_view/html.h"
#include "site_view/web_text.h"

namespace {

using SystemTime = std::chrono::system_clock::time_point;
constexpr std::array kBandsInOrder = {Band::Low, Band::Normal, Band::Slight, Band::High};

// The page links of a paged list (pages from 1): first, previous, the pages near this one,
// next, last.
Html page_links_html(const Html& link, int page_number, int pages) {
  if (pages <= 1) return {};
  Html html = Html::markup("<nav class=\"pages\">");
  const auto to = [&](int page, const std::string& text, const char* rel = "") {
    html += Html::markup("<a href=\"") + link + Html::text(std::to_string(page)) +
            Html::markup("\"") +
            (*rel ? Html::markup(" rel=\"") + Html::text(rel) + Html::markup("\"") : Html()) +
            Html::markup(">") + Html::text(text) + Html::markup("</a> ");
  };
  if (page_number > 1) to(page_number - 1, "← Newer", "prev");
  for (int page = 1; page <= pages; ++page) {
    const bool near = std::abs(page - page_number) <= 2 || page == 1 || page == pages;
    if (page == page_number)
      html += Html::markup("<strong aria-current=\"page\">") + Html::text(std::to_string(page)) +
              Html::markup("</strong> ");
    else if (near)
      to(page, std::to_string(page));
    else if (std::abs(page - page_number) == 3)
      html += Html::markup("… ");
  }
  if (page_number < pages) to(page_number + 1, "Older →", "next");
  return html + Html::markup("</nav>");
}

// Compares the whole status with the band table and builds the class from the matching entry. Any
// other status gives band-none, so a record's own text does not end up in the class attribute.
std::string band_class(const std::string& status) {
  for (const Band band : kBandsInOrder)
    if (status == look_of(band).status) {
      std::string name = status;
      // The cast to unsigned char is needed because tolower is undefined for negative values other
      // than EOF.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return "band-" + name;
    }
  return "band-none";
}

Html hidden_token(const std::string& token) {
  return Html::markup("<input type=\"hidden\" name=\"") + Html::markup(kFormTokenField) +
         Html::markup("\" value=\"") + Html::text(token) + Html::markup("\">");
}

// What only a printed page shows at its top: the site, the page's title (its day) and when
// it was printed (print-time.js sets the moment of printing; this is the page's own).
Html print_heading(const std::string& title) {
  const std::time_t now = std::time(nullptr);
  return Html::markup("<p class=\"print-heading\">Meridal site ") + Html::text(site_name()) +
         Html::markup(" · ") + Html::text(title) +
         Html::markup(" · printed <span id=\"printed\">") +
         Html::text(date_text(now) + " " + time_text(now)) + Html::markup("</span></p>");
}

}  // namespace

Html page(const Viewer& viewer, const std::string& title, const Html& body,
          std::initializer_list<const char*> scripts, const std::string& body_class) {
  Html html = Html::markup(
                  "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                  "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                  "<title>") +
              Html::text(title) +
              Html::markup(
                  " — Meridal site</title>"
                  "<link rel=\"stylesheet\" href=\"/static/site-view.css\">"
                  "<link rel=\"stylesheet\" href=\"/static/bands.css\">");
  for (const char* script : scripts)
    html += Html::markup("<script src=\"/static/") + Html::text(script) +
            Html::markup("\" defer></script>");
  html += Html::markup("<script src=\"/static/print-time.js\" defer></script></head><body") +
          (body_class.empty()
               ? Html()
               : Html::markup(" class=\"") + Html::text(body_class) + Html::markup("\"")) +
          Html::markup(">") + print_heading(title);
  // A wall screen shows no controls.
  if (!viewer.role.empty() && body_class != "wall")
    html += Html::markup("<header><nav><a href=\"") + Html::text(site_link("/", viewer.sites)) +
            Html::markup("\">Today</a><a href=\"") +
            Html::text(site_link("/search", viewer.sites)) +
            Html::markup("\">Search</a><a href=\"") +
            Html::text(site_link("/downloads", viewer.sites)) +
            Html::markup(
                "\">Download a range</a>"
                "<form method=\"get\" action=\"/day\" class=\"pick\">") +
            site_field(viewer.sites) + Html::markup("<label>A day ") +
            day_input("day", "pick-day", "") +
            Html::markup("</label><button>Show</button></form>") + site_picker_html(viewer.sites) +
            Html::markup("</nav><form method=\"post\" action=\"/sign-out\" class=\"who\">") +
            hidden_token(viewer.sign_out_token) + Html::markup("<span>Signed in as ") +
            Html::text(viewer.role) +
            Html::markup("</span><button id=\"sign-out\">Sign out</button></form></header>");
  return html + Html::markup("<main><h1>") + Html::text(title) + Html::markup("</h1>") + body +
         Html::markup("</main></body></html>\n");
}

std::string site_link(const std::string& path, const SitePick& pick) {
  if (pick.picked.empty()) return path;
  return path + "?site=" + url_encoded(pick.picked);
}

Html door_link(const std::string& site, const std::string& station, const SitePick& pick) {
  return Html::markup("/door?") +
         (many_sites(pick) ? Html::text("site=" + url_encoded(site)) + Html::markup("&amp;")
                           : Html()) +
         Html::text("station=" + url_encoded(station)) + Html::markup("&amp;date=");
}

namespace {

Html tile(const DoorDay& door, const std::string& date, const SitePick& pick, SystemTime now) {
  Html html = Html::markup("<section class=\"tile\"><h2><a href=\"") +
              door_link(door.site, door.station, pick) + Html::text(picked_date_of(date)) +
              Html::markup("\">") + Html::text(door.station) + Html::markup("</a>") +
              (many_sites(pick) ? Html::markup(" <span class=\"site\">") + Html::text(door.site) +
                                      Html::markup("</span>")
                                : Html()) +
              Html::markup("</h2><div class=\"bands\">");
  for (const Band band : kBandsInOrder)
    html += Html::markup("<span class=\"band-cell\"><span class=\"band-name\">") +
            Html::text(look_of(band).status) + Html::markup("</span><span class=\"band ") +
            Html::text(band_class(look_of(band).status)) + Html::markup("\" title=\"") +
            Html::text(look_of(band).status) + Html::markup("\">") +
            Html::text(std::to_string(door.by_band[static_cast<std::size_t>(band)])) +
            Html::markup("</span></span>");
  html += Html::markup("</div><div class=\"total\">Total ") +
          Html::text(std::to_string(door.total)) +
          Html::markup("</div><div class=\"last\">Last reading ") + Html::text(door.last_time) +
          Html::markup("</div>");
  const long heard = heard_seconds(door, now);
  return html + Html::markup("<div class=\"heard") +
         (heard >= kSilentSeconds ? Html::markup(" silent") : Html()) +
         Html::markup("\" data-heard=\"") + Html::text(std::to_string(heard)) +
         Html::markup("\">") + Html::text(heard_line(heard)) + Html::markup("</div></section>");
}

Html counts_table(const std::vector<DoorDay>& doors, const std::string& date,
                  const SitePick& pick) {
  const bool many = many_sites(pick);
  Html html = Html::markup("<table class=\"counts\"><thead><tr>") +
              (many ? Html::markup("<th>Site</th>") : Html()) + Html::markup("<th>Door</th>");
  for (const Band band : kBandsInOrder)
    html += Html::markup("<th class=\"") + Html::text(band_class(look_of(band).status)) +
            Html::markup("\">") + Html::text(look_of(band).status) + Html::markup("</th>");
  html += Html::markup("<th>Total</th><th>Last reading</th></tr></thead><tbody>");
  for (const DoorDay& door : doors) {
    html += Html::markup("<tr>") + (many ? text_cell(door.site) : Html()) +
            Html::markup("<td><a href=\"") + door_link(door.site, door.station, pick) +
            Html::text(picked_date_of(date)) + Html::markup("\">") + Html::text(door.station) +
            Html::markup("</a></td>");
    for (const Band band : kBandsInOrder)
      html += text_cell(std::to_string(door.by_band[static_cast<std::size_t>(band)]));
    html +=
        text_cell(std::to_string(door.total)) + text_cell(door.last_time) + Html::markup("</tr>");
  }
  return html + Html::markup("</tbody></table>");
}

Html high_banner(int high, const SitePick& pick) {
  return Html::markup("<a id=\"high-banner\" href=\"") + Html::text(site_link("/high", pick)) +
         Html::markup("\" class=\"banner") + (high ? Html() : Html::markup(" quiet")) +
         Html::markup("\">") +
         Html::text(std::to_string(high) + " HIGH " + (high == 1 ? "reading" : "readings")) +
         Html::markup(" today</a>");
}

// Links to the day before and the day after, on every day's page, with any day.
Html day_steps_html(const Html& path_and_query, const std::string& date) {
  Html html = Html::markup("<nav class=\"day-steps\">");
  if (const auto before = day_after(date, -1))
    html += Html::markup("<a id=\"day-before\" href=\"") + path_and_query +
            Html::text(picked_date_of(*before)) + Html::markup("\">← ") + Html::text(*before) +
            Html::markup("</a> ");
  if (const auto after = day_after(date, 1))
    html += Html::markup("<a id=\"day-after\" href=\"") + path_and_query +
            Html::text(picked_date_of(*after)) + Html::markup("\">") + Html::text(*after) +
            Html::markup(" →</a>");
  return html + Html::markup("</nav>");
}

// Each shown site's link to head office, up or down; nothing outside head office.
Html site_links_html(const std::vector<SiteLink>& links, SystemTime now) {
  if (links.empty()) return {};
  Html html = Html::markup("<ul id=\"site-links\" class=\"site-links\">");
  for (const SiteLink& link : links)
    html += Html::markup("<li class=\"") +
            (link_up(link, now) ? Html::markup("link-up") : Html::markup("link-down")) +
            Html::markup("\">") + Html::text(link_line(link, now)) + Html::markup("</li>");
  return html + Html::markup("</ul>");
}

Html row_html(const SiteRow& row, bool many) {
  const Record& r = row.record;
  return Html::markup("<tr class=\"") + Html::text(band_class(r.status)) + Html::markup("\">") +
         (many ? text_cell(row.site) : Html()) + text_cell(row.station) + text_cell(r.time) +
         text_cell(r.temp) + text_cell(r.status) + text_cell(filled_name(r)) +
         Html::markup("</tr>");
}

}  // namespace

std::optional<std::string> record_date_of(const std::string& picked) {
  // The length is checked first, which makes the fixed positions below valid.
  if (picked.size() != 10 || picked[4] != '-' || picked[7] != '-') return std::nullopt;
  // With digits guaranteed here, the stoi and stoul calls below cannot throw.
  for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (picked[i] < '0' || picked[i] > '9') return std::nullopt;
  const std::chrono::year_month_day day{std::chrono::year(std::stoi(picked.substr(0, 4))),
                                        std::chrono::month(std::stoul(picked.substr(5, 2))),
                                        std::chrono::day(std::stoul(picked.substr(8, 2)))};
  // Refuses dates the calendar lacks: 2023-02-29 gives nothing, 2024-02-29 gives 29-02-2024.
  if (!day.ok()) return std::nullopt;
  return picked.substr(8, 2) + "-" + picked.substr(5, 2) + "-" + picked.substr(0, 4);
}

// Checks the length only and then rearranges by position: 05-03-2024 becomes 2024-03-05. Any other
// length gives an empty text.
std::string picked_date_of(const std::string& record_date) {
  if (record_date.size() != 10) return {};
  return record_date.substr(6, 4) + "-" + record_date.substr(3, 2) + "-" + record_date.substr(0, 2);
}

std::string picked_of_typed(const std::string& text) {
  if (const auto record_date = typed_record_date(text)) return picked_date_of(*record_date);
  return text;
}

Html day_input(const std::string& name, const std::string& id, const std::string& shown) {
  return Html::markup("<input type=\"text\" name=\"") + Html::text(name) +
         Html::markup("\" id=\"") + Html::text(id) +
         Html::markup(
             "\" required inputmode=\"numeric\" pattern=\"[0-9]{2}-[0-9]{2}-[0-9]{4}\" "
             "placeholder=\"dd-mm-yyyy\" size=\"10\" title=\"The day as dd-mm-yyyy\" value=\"") +
         Html::text(shown) + Html::markup("\">");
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
    // The selector comes from band_class, the same function the rows use, so the names cannot
    // drift apart. An empty foreground falls back to black. band-none gets no rule here.
    css += "." + band_class(look.status) + " { background: " + look.row_style.background +
           "; color: " + (look.row_style.foreground.empty() ? "black" : look.row_style.foreground) +
           "; }\n";
  }
  return css;
}

std::string band_class_of(const std::string& status) { return band_class(status); }

Html text_cell(const std::string& text) {
  return Html::markup("<td>") + Html::text(text) + Html::markup("</td>");
}

Html sign_in_page(const std::string& message, const std::string& form_token) {
  Html body;
  if (!message.empty())
    body += Html::markup("<p class=\"problem\" id=\"problem\">") + Html::text(message) +
            Html::markup("</p>");
  body +=
      Html::markup("<form method=\"post\" action=\"/sign-in\" class=\"sign-in\">") +
      hidden_token(form_token) +
      Html::markup(
          "<label>Role <input name=\"role\" id=\"role\" autocomplete=\"username\" required></label>"
          "<label>Password <input name=\"password\" id=\"password\" type=\"password\" "
          "autocomplete=\"current-password\" required></label>"
          "<button id=\"sign-in\">Sign in</button></form>"
          "<p class=\"hint\">Sign in with your role at the site's database.</p>");
  return page({}, "Sign in", body);
}

Html message_page(const Viewer& viewer, const std::string& title, const std::string& text) {
  return page(viewer, title,
              Html::markup("<p class=\"problem\">") + Html::text(text) + Html::markup("</p>"));
}

std::string zone_note(const TodayState& today) {
  return "Reading times are each door's own clock; today is " + today.date + " in " + today.zone +
         ", the view's time zone.";
}

Html today_page(const Viewer& viewer, const TodayState& today, SystemTime now, TodayLook look) {
  const bool wall = look == TodayLook::Wall;
  const bool many = many_sites(viewer.sites);
  // A wall screen shows the HIGH readings not dealt with, without the alert's buttons.
  Html body = high_alerts_html(today.alerts, many, !wall) +
              high_banner(high_readings(today.doors), viewer.sites) +
              site_links_html(today.links, now) + Html::markup("<p id=\"zone\" class=\"hint\">") +
              Html::text(zone_note(today)) + Html::markup("</p><div id=\"tiles\" class=\"tiles\"") +
              (many ? Html::markup(" data-many-sites=\"1\"") : Html()) + Html::markup(">");
  for (const DoorDay& door : today.doors) body += tile(door, today.date, viewer.sites, now);
  if (today.doors.empty()) body += Html::markup("<p class=\"hint\">No readings yet today.</p>");
  body += Html::markup("</div>");
  body +=
      Html::markup(
          "<h2>Newest readings, by reading time <span id=\"live\" class=\"live\">connecting…</span></h2>"
          "<table class=\"rows\"><thead><tr>") +
      (many ? Html::markup("<th>Site</th>") : Html()) +
      Html::markup(
          "<th>Door</th><th>Time</th><th>Temperature</th>"
          "<th>Status</th><th>Name</th></tr></thead><tbody id=\"newest\">");
  for (const SiteRow& row : today.newest) body += row_html(row, many);
  body += Html::markup("</tbody></table>");
  if (!wall)
    body += Html::markup("<p class=\"controls\"><a id=\"download\" href=\"/download?date=") +
            Html::text(picked_date_of(today.date)) +
            Html::markup(
                "\">Download today's XLSX</a> · "
                "<a id=\"wall-link\" href=\"/?") +
            site_query(viewer.sites) + Html::markup("wall=1\">Wall screen</a></p>");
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
  return json + "],\"alerts\":" + high_alerts_json(today.alerts, today.sites.size() > 1) + "}";
}

Html day_page(const Viewer& viewer, const std::string& date, const std::vector<DoorDay>& doors,
              const Html& charts, ChartUnit unit) {
  const Html unit_query = site_query(viewer.sites) +
                          (unit == ChartUnit::Fahrenheit ? Html::markup("unit=F&amp;") : Html());
  Html body = day_steps_html(Html::markup("/day?") + unit_query + Html::markup("date="), date);
  if (doors.empty()) {
    body += Html::markup("<p class=\"hint\">No readings that day.</p>");
  } else {
    const bool celsius = unit == ChartUnit::Celsius;
    body += counts_table(doors, date, viewer.sites) +
            Html::markup("<p class=\"controls\"><a href=\"/download?date=") +
            Html::text(picked_date_of(date)) +
            Html::markup("\">Download the day's XLSX</a> · <a id=\"chart-unit\" href=\"/day?") +
            site_query(viewer.sites) + (celsius ? Html::markup("unit=F&amp;") : Html()) +
            Html::markup("date=") + Html::text(picked_date_of(date)) +
            Html::markup("\">Chart in ") + (celsius ? Html::markup("°F") : Html::markup("°C")) +
            Html::markup("</a></p>") + charts;
  }
  return page(viewer, "The day " + date, body);
}

Html door_day_page(const Viewer& viewer, const std::string& station, const std::string& date,
                   const DoorPage& door, int page_number) {
  const int pages = door_pages(door.total);
  const Html day_link = Html::markup("/door?") + site_query(viewer.sites) +
                        Html::text("station=" + url_encoded(station)) + Html::markup("&amp;date=");
  Html body = day_steps_html(day_link, date) + Html::markup("<p>") +
              Html::text(std::to_string(door.total) + (door.total == 1 ? " reading" : " readings") +
                         ", newest first");
  if (pages > 1)
    body += Html::text(", page " + std::to_string(page_number) + " of " + std::to_string(pages));
  body += Html::markup(". <a href=\"/day?") + site_query(viewer.sites) + Html::markup("date=") +
          Html::text(picked_date_of(date)) + Html::markup("\">The whole day</a></p>");
  const Html links = page_links_html(
      day_link + Html::text(picked_date_of(date)) + Html::markup("&amp;page="), page_number, pages);
  body +=
      links + Html::markup(
                  "<div class=\"table-box\"><table class=\"rows\"><thead><tr><th>Employee_ID</th>"
                  "<th>Name</th><th>Contact</th><th>Temperature</th><th>Status</th><th>Time</th>"
                  "<th>Date</th></tr></thead><tbody>");
  for (const Record& r : door.records) {
    body += Html::markup("<tr class=\"") + Html::text(band_class(r.status)) + Html::markup("\">");
    for (const std::string& text :
         {filled_text(r.employee_id, kGuest), filled_text(r.name, kNamePlaceholder),
          filled_text(r.contact, kContactPlaceholder), r.temp, r.status, r.time, r.date})
      body += text_cell(text);
    body += Html::markup("</tr>");
  }
  body += Html::markup("</tbody></table></div>") + links;
  const std::string at_site = viewer.sites.picked.empty() ? "" : " at " + viewer.sites.picked;
  return page(viewer, station + at_site + ", " + date, body);
}

int door_pages(std::size_t total) {
  return std::max(1, static_cast<int>((total + kDoorPageRows - 1) / kDoorPageRows));
}
