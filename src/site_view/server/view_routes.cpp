#include "site_view/server/view_routes.h"

#include "common/date_time_text.h"
#include "site_view/acknowledge_form.h"
#include "site_view/day_chart_svg.h"
#include "site_view/high_page.h"
#include "site_view/search_page.h"
#include "site_view/server/high_assets.h"
#include "site_view/server/picked_day.h"
#include "site_view/server/view_assets.h"
#include "site_view/view_log.h"

namespace {

const char* const kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; media-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

}  // namespace

std::vector<std::pair<std::string, std::string>> ViewRoutes::safety_headers() const {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Security-Policy", kPolicy},
                                                              {"X-Content-Type-Options", "nosniff"},
                                                              {"Referrer-Policy", "no-referrer"},
                                                              {"X-Frame-Options", "DENY"},
                                                              {"Cache-Control", "no-store"}};
  if (context_.conf.tls()) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

ViewReply ViewRoutes::answer(ViewRequest& request) {
  const bool get = request.method == "GET";
  const std::string& path = request.path;
  if (path == "/sign-in" && get) return sign_in_.form(200, "");
  if (path == "/sign-in" && request.method == "POST") return sign_in_.sign_in(request);
  if (path == "/sign-out" && request.method == "POST") return sign_in_.sign_out(request);
  if (path == "/" && get) return today(request);
  if (path == "/high" && get) return high(request);
  if (path == "/acknowledge" && request.method == "POST") return acknowledge(request);
  if (path == "/day" && get) return day(request);
  if (path == "/door" && get) return door(request);
  if (path == "/download" && get) return downloads_.day_workbook(request);
  if (path == "/alive" && get) return sign_in_.alive(request);
  if (path == "/search" && get) return search(request);
  if (path == "/downloads" && get) return downloads_.range_page(request);
  if (path == "/range-download" && get) return downloads_.range(request);
  if (path.rfind("/static/", 0) == 0 && get) return static_file(path.substr(8));
  for (const char* known :
       {"/sign-in", "/sign-out", "/", "/high", "/acknowledge", "/day", "/door", "/download",
        "/alive", "/events", "/search", "/downloads", "/range-download"})
    if (path == known) return ViewReply::text(405, "405\n");
  return ViewReply::text(404, "404\n");
}

ViewReply ViewRoutes::today(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const TodayState state =
        who.link->use([&](PgConnection& site) { return read_today(site, who.sites.picked); });
    const TodayLook look = request.param("wall") == "1" ? TodayLook::Wall : TodayLook::Desk;
    return ViewReply::html(
        200, today_page(context_.viewer_of(who), state, std::chrono::system_clock::now(), look));
  });
}

ViewReply ViewRoutes::high(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(context_.viewer_of(who));
    const auto [readings, may] = who.link->use([&](PgConnection& site) {
      return std::pair(high_readings_of(site, *date, kHighPageRows, who.sites.picked),
                       may_acknowledge(site));
    });
    return ViewReply::html(200, high_page(context_.viewer_of(who), *date, readings, may));
  });
}

ViewReply ViewRoutes::acknowledge(const ViewRequest& request) {
  // The session's form token, as the sign-out form carries it, and the view's own page.
  const std::string token = request.cookie(kSessionCookie);
  if (token.empty() || !context_.from_own_page(request) ||
      !context_.tokens.sign_out_matches(token, request.field(kFormTokenField))) {
    view_log("an acknowledgement from " + context_.client_of(request) +
             " was refused: it came without its session's page");
    return ViewReply::text(403, "acknowledge from the view's own page\n");
  }
  return context_.with_session(request, [&](const SignedIn& who) {
    const auto form = read_acknowledge_form(request.form);
    if (!form)
      return ViewReply::html(
          400, message_page(context_.viewer_of(who), "Not marked as dealt with",
                            "The note is longer than " + std::to_string(kLongestNote) +
                                " characters, or the reading could not be read."));
    const auto outcome =
        who.link->use([&](PgConnection& site) -> std::optional<AcknowledgeOutcome> {
          if (!may_acknowledge(site)) return std::nullopt;
          return ::acknowledge(site, form->reading, form->note);
        });
    if (!outcome) {
      view_log(context_.known.named(who.role) +
               ", no reader of the site, was refused acknowledging a reading");
      return ViewReply::html(
          403, message_page(context_.viewer_of(who), "Not marked as dealt with",
                            "Only a supervisor's reader role can mark HIGH readings as "
                            "dealt with, at the site."));
    }
    if (*outcome == AcknowledgeOutcome::NoSuchReading)
      return ViewReply::html(404, message_page(context_.viewer_of(who), "No such HIGH reading",
                                               "That reading is not at the site, or is not HIGH."));
    if (*outcome == AcknowledgeOutcome::Stored)
      view_log(context_.known.named(who.role) + " marked a HIGH reading of " +
               printable(form->reading.station) + " as dealt with");
    return ViewReply::redirect("/high?date=" + picked_date_of(form->reading.date));
  });
}

ViewReply ViewRoutes::day(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(context_.viewer_of(who));
    const auto [doors, records] = who.link->use([&](PgConnection& site) {
      return std::pair(doors_of_site(door_days(site, *date), who.sites.picked),
                       day_records(site, *date, who.sites.picked));
    });
    const ChartUnit unit =
        request.param("unit") == "F" ? ChartUnit::Fahrenheit : ChartUnit::Celsius;
    return ViewReply::html(
        200, day_page(context_.viewer_of(who), *date, doors, day_charts_html(records, unit), unit));
  });
}

ViewReply ViewRoutes::door(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(context_.viewer_of(who));
    const std::string station = request.param("station");
    const std::string page_text = request.has("page") ? request.param("page") : "1";
    const auto no_such_page = [&] {
      return ViewReply::html(
          400, message_page(context_.viewer_of(who), "No such page", "Pick a door from a day."));
    };
    if (station.empty() || page_text.empty() || page_text.size() > 6 ||
        page_text.find_first_not_of("0123456789") != std::string::npos || std::stoi(page_text) < 1)
      return no_such_page();
    const int page = std::stoi(page_text);
    const DoorPage rows = who.link->use([&](PgConnection& site) {
      return door_page(site, station, *date, page, who.sites.picked);
    });
    if (page > door_pages(rows.total)) return no_such_page();
    return ViewReply::html(200, door_day_page(context_.viewer_of(who), station, *date, rows, page));
  });
}

ViewReply ViewRoutes::search(const ViewRequest& request) {
  return context_.with_session(request, [&](const SignedIn& who) {
    const SearchForm form = read_search_form(request.query, today_text());
    if (!form.range)
      return ViewReply::html(form.problem.empty() ? 200 : 400,
                             search_page(context_.viewer_of(who), form, nullptr));
    const SearchHits hits = who.link->use([&](PgConnection& site) {
      return search_records(site, form.asked.words, *form.range, form.asked.page, who.sites.picked);
    });
    return ViewReply::html(200, search_page(context_.viewer_of(who), form, &hits));
  });
}

ViewReply ViewRoutes::static_file(const std::string& name) const {
  if (name == "bands.css") return {200, "text/css; charset=utf-8", band_stylesheet(), {}};
  if (const auto asset = view_asset(name)) return {200, asset->type, std::string(asset->text), {}};
  if (const auto asset = high_asset(name)) return {200, asset->type, std::string(asset->text), {}};
  return ViewReply::text(404, "not found\n");
}
