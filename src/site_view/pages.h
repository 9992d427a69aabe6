#pragma once
#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "site_view/chart_points.h"
#include "site_view/html.h"
#include "site_view/site_pick.h"
#include "site_view/site_reads.h"

// The site view's pages as Html, and today's state as JSON for the event stream. Every
// text from the records joins a page escaped (Html::text); pages carry no inline script or style,
// only links to the program's own /static files.

// A door that had readings today and has been silent this long is shown in red.
inline constexpr long kSilentSeconds = 10 * 60;
// A door last heard from this long ago is long gone rather than silent for a while.
inline constexpr long kLongAgoSeconds = 24 * 3600;

// The picker's yyyy-mm-dd as the records' dd-mm-yyyy; nothing when it is no real day.
std::optional<std::string> record_date_of(const std::string& picked);
// The records' dd-mm-yyyy as yyyy-mm-dd.
std::string picked_date_of(const std::string& record_date);
// A form's day: a typed dd-mm-yyyy as yyyy-mm-dd, anything else (a link's yyyy-mm-dd) as it is.
std::string picked_of_typed(const std::string& text);
// A box to type a day in as dd-mm-yyyy, the order every page shows; a browser's own date
// picker would show its locale's order. It shows `shown` (dd-mm-yyyy, or what was typed).
Html day_input(const std::string& name, const std::string& id, const std::string& shown);
// What a day box shows for a form's yyyy-mm-dd day: dd-mm-yyyy, or what was typed.
std::string shown_day(const std::string& picked);
// "just now", "5 min ago", "2 h 5 min ago".
std::string heard_text(long seconds);
// A tile's line: "Heard from 5 min ago"; once silent "No records for 25 min"; after a day
// "Last heard from 3 days ago".
std::string heard_line(long seconds);
// "25 min", "2 h 5 min".
std::string silence_text(long seconds);
// The name when an operator filled it in, else empty.
std::string filled_name(const Record& record);

// The band colours as CSS classes band-low … band-high, from the band table.
std::string band_stylesheet();

// Who a page is for: the role its header names, the token its sign-out form carries, and
// the sites it may pick from.
struct Viewer {
  std::string role;
  std::string sign_out_token;
  SitePick sites;
};
// A link to a path of the view, carrying the picked site.
std::string site_link(const std::string& path, const SitePick& pick);
// A door's day's link up to its date's value: "/door?site=…&amp;station=…&amp;date=", the
// site only where there are many.
Html door_link(const std::string& site, const std::string& station, const SitePick& pick);

// A page of the view: its header (with the menu and the sign-out form when viewer has a role,
// and none on a wall screen), title as heading, body, and the program's own scripts by name;
// body_class "wall" for a wall screen.
Html page(const Viewer& viewer, const std::string& title, const Html& body,
          std::initializer_list<const char*> scripts = {}, const std::string& body_class = "");
// The CSS class of a status's band: band-low … band-high, band-none for any other.
std::string band_class_of(const std::string& status);
// A table cell showing text.
Html text_cell(const std::string& text);

// The sign-in form, carrying form_token in a hidden field.
Html sign_in_page(const std::string& message, const std::string& form_token);
Html message_page(const Viewer& viewer, const std::string& title, const std::string& text);
// What the Today page says of times: the doors' clocks, and the host's zone for "today".
std::string zone_note(const TodayState& today);
// At a desk, or on a wall screen: large tiles, no controls.
enum class TodayLook { Desk, Wall };
// Ages ("Heard from") are worked out against now.
Html today_page(const Viewer& viewer, const TodayState& today,
                std::chrono::system_clock::time_point now, TodayLook look = TodayLook::Desk);
std::string today_json(const TodayState& today, std::chrono::system_clock::time_point now);
Html day_page(const Viewer& viewer, const std::string& date, const std::vector<DoorDay>& doors,
              const Html& charts, ChartUnit unit = ChartUnit::Celsius);
// A door's day, newest first, page_number from 1.
Html door_day_page(const Viewer& viewer, const std::string& station, const std::string& date,
                   const DoorPage& page, int page_number);
// How many pages a door's day of total readings has; one when it has none.
int door_pages(std::size_t total);
