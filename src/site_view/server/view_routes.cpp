#include "site_view/server/view_routes.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "common/date_time_text.h"
#include "common/secret_wipe.h"
#include "common/whole_file.h"
#include "history/export_records.h"
#include "history/site_export.h"
#include "history/xlsx_export.h"
#include "site_view/acknowledge_form.h"
#include "site_view/client_address.h"
#include "site_view/connect_outage.h"
#include "site_view/day_chart_svg.h"
#include "site_view/day_steps.h"
#include "site_view/downloads_page.h"
#include "site_view/high_page.h"
#include "site_view/request_origin.h"
#include "site_view/role_access.h"
#include "site_view/search_page.h"
#include "site_view/server/high_assets.h"
#include "site_view/server/view_assets.h"
#include "site_view/sign_in_form.h"
#include "site_view/site_reads.h"
#include "site_view/view_log.h"

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr int kSignInFormSeconds = 600;
// How often an open event stream asks whether its role may still use the view.
constexpr auto kAccessCheck = std::chrono::seconds(60);
constexpr std::size_t kLongestRole = 63;  // PostgreSQL's longest name

const char* const kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; media-src 'self'; form-action 'self'; frame-ancestors 'none'; "
    "base-uri 'none'";

std::string cookie_value(const ViewRequest& request, const char* name = kSessionCookie) {
  const std::string cookies = request.header("cookie");
  const std::string wanted = std::string(name) + "=";
  std::size_t at = 0;
  while (at < cookies.size()) {
    const std::size_t end = std::min(cookies.find(';', at), cookies.size());
    std::string pair = cookies.substr(at, end - at);
    pair.erase(0, pair.find_first_not_of(' '));
    if (pair.rfind(wanted, 0) == 0) return pair.substr(wanted.size());
    at = end + 1;
  }
  return {};
}

ViewReply html(int status, std::string page) { return {status, kHtml, std::move(page), {}}; }

ViewReply redirect(const std::string& to) {
  return ViewReply{303, kPlainText, {}, {{"Location", to}}};
}

bool fit_role_name(const std::string& role) {
  if (role.empty() || role.size() > kLongestRole) return false;
  for (const char c : role)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

// The picked day from ?day=dd-mm-yyyy as typed or ?date=yyyy-mm-dd as linked, today
// without one; nothing when it is bad.
std::optional<std::string> picked_day(const ViewRequest& request) {
  if (request.has("day")) return typed_record_date(request.param("day"));
  if (!request.has("date")) return today_text();
  return record_date_of(request.param("date"));
}

// The sites a page may pick from, the one picked (?site=), and what the picker keeps of the
// page's query: all but the site and the page of a paged list, which another site changes.
SitePick site_pick_of(const ViewRequest& request, const std::vector<std::string>& sites) {
  SitePick pick{known_sites(sites, request.param("site")), request.param("site"), request.path, {}};
  for (const auto& [name, value] : request.query)
    if (name != "site" && name != "page") pick.kept.emplace_back(name, value);
  return pick;
}

ViewReply no_such_day(const Viewer& viewer) {
  return html(400, message_page(viewer, "No such day",
                                "Type a day as dd-mm-yyyy, for example 30-12-2026."));
}

}  // namespace

StreamTicket::StreamTicket(ViewRoutes& routes, std::string token, std::string role,
                           std::shared_ptr<RoleLink> link, std::string picked_site)
    : routes_(routes),
      token_(std::move(token)),
      role_(std::move(role)),
      link_(std::move(link)),
      picked_site_(std::move(picked_site)) {}

StreamTicket::~StreamTicket() {
  routes_.sessions_.stream_closed(token_, ViewClock::now());
  routes_.streams_by_session_.give_back(token_);
  routes_.streams_by_role_.give_back(role_);
}

ViewRoutes::ViewRoutes(const ViewConf& conf, std::chrono::seconds session_idle,
                       SiteChanges& changes)
    : conf_(conf), changes_(changes), sessions_(session_idle), links_(changes) {}

std::vector<std::pair<std::string, std::string>> ViewRoutes::safety_headers() const {
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Security-Policy", kPolicy},
                                                              {"X-Content-Type-Options", "nosniff"},
                                                              {"Referrer-Policy", "no-referrer"},
                                                              {"X-Frame-Options", "DENY"},
                                                              {"Cache-Control", "no-store"}};
  if (conf_.tls()) headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
  return headers;
}

std::optional<ViewRoutes::Signed> ViewRoutes::signed_in(const ViewRequest& request) {
  const std::string token = cookie_value(request);
  if (token.empty()) return {};
  const auto role = sessions_.use(token, ViewClock::now());
  if (!role) return {};
  auto link = links_.find(*role);
  if (!link) {
    end_session(token);
    return {};
  }
  return Signed{token, *role, std::move(link)};
}

std::string ViewRoutes::client_of(const ViewRequest& request) const {
  return client_address(request.peer, conf_.trusted_proxy, request.header("x-forwarded-for"));
}

bool ViewRoutes::from_own_page(const ViewRequest& request) const {
  const bool via_proxy = is_trusted_proxy(request.peer, conf_.trusted_proxy);
  return same_origin_post(
      {request.header_if_sent("origin"), request.header_if_sent("sec-fetch-site"),
       request.header("host"),
       seen_scheme(conf_.tls(), via_proxy, request.header_if_sent("x-forwarded-proto"))});
}

ViewReply ViewRoutes::sign_in_form(int status, const std::string& message) const {
  const std::string form_cookie = random_token();
  ViewReply reply = html(status, sign_in_page(message, tokens_.sign_in_token(form_cookie)));
  reply.headers.emplace_back(
      "Set-Cookie", std::string(kSignInCookie) + "=" + form_cookie + "; Path=/sign-in; Max-Age=" +
                        std::to_string(kSignInFormSeconds) + "; HttpOnly; Secure; SameSite=Strict");
  return reply;
}

bool ViewRoutes::access_goes_on(const std::string& role, PgConnection& site) {
  const auto ended = role_access_ended(site);
  if (!ended) return true;
  view_log("the sessions of " + known_.named(role) + " ended: " + *ended);
  sessions_.close_role(role);
  return false;
}

void ViewRoutes::end_session(const std::string& token) {
  if (const auto role = sessions_.close(token)) release(*role);
}

void ViewRoutes::release(const std::string& role) {
  if (!sessions_.has_role(role)) links_.drop(role);
}

void ViewRoutes::sweep() {
  for (const std::string& role : sessions_.expire(ViewClock::now())) release(role);
}

void ViewRoutes::end_all_sessions() {
  sessions_.close_all();
  links_.drop_all();
  view_log("every session ended on the administrator's reload");
}

std::string ViewRoutes::cookie(const std::string& token, bool ending) const {
  return std::string(kSessionCookie) + "=" + token + "; Path=/; HttpOnly; Secure; SameSite=Strict" +
         (ending ? "; Max-Age=0" : "");
}

ViewReply ViewRoutes::answer(const ViewRequest& request) {
  const bool get = request.method == "GET";
  const std::string& path = request.path;
  if (path == "/sign-in" && get) return sign_in_form(200, "");
  if (path == "/sign-in" && request.method == "POST") return sign_in(request);
  if (path == "/sign-out" && request.method == "POST") return sign_out(request);
  if (path == "/" && get) return today(request);
  if (path == "/high" && get) return high(request);
  if (path == "/acknowledge" && request.method == "POST") return acknowledge(request);
  if (path == "/day" && get) return day(request);
  if (path == "/door" && get) return door(request);
  if (path == "/download" && get) return download(request);
  if (path == "/alive" && get) return alive(request);
  if (path == "/search" && get) return search(request);
  if (path == "/downloads" && get) return downloads(request);
  if (path == "/range-download" && get) return range_download(request);
  if (path.rfind("/static/", 0) == 0 && get) return static_file(path.substr(8));
  for (const char* known :
       {"/sign-in", "/sign-out", "/", "/high", "/acknowledge", "/day", "/door", "/download",
        "/alive", "/events", "/search", "/downloads", "/range-download"})
    if (path == known) return ViewReply::text(405, "405\n");
  return ViewReply::text(404, "404\n");
}

ViewReply ViewRoutes::sign_in(const ViewRequest& request) {
  const std::string address = client_of(request);
  const auto now = ViewClock::now();
  if (!from_own_page(request)) {
    view_log("a sign-in from " + address + " was refused: it came from another site's page");
    return sign_in_form(403, "Sign in from this page.");
  }
  auto read = read_sign_in_form(request.header("content-type"), request.body, request.query_text);
  if (const auto* refusal = std::get_if<FormRefusal>(&read)) {
    view_log("a sign-in from " + address + " was refused: " + refusal->why);
    return sign_in_form(refusal->status, "Give a role and its password.");
  }
  SignInForm& form = std::get<SignInForm>(read);
  const std::string role = form.role;
  if (!tokens_.sign_in_matches(cookie_value(request, kSignInCookie), form.form_token)) {
    view_log("a sign-in from " + address +
             " was refused: it came without this view's sign-in page");
    return sign_in_form(403, "The sign-in page had grown old. Sign in again.");
  }
  if (!fit_role_name(role)) return sign_in_form(400, "Give a role and its password.");
  auto reserved = limits_.reserve(address, role, now);
  if (!reserved) {
    view_log("sign-in of " + known_.named(role) + " from " + address +
             " refused without trying: too many failed sign-ins in the last minute");
    return sign_in_form(429, "Too many failed sign-ins. Wait a minute, then try again.");
  }
  std::unique_ptr<PgConnection> connection;
  std::optional<std::string> refusal;
  try {
    connection =
        std::make_unique<PgConnection>(conf_.conninfo, role, form.password, "meridal-site-view");
    refusal = role_access_ended(*connection);
  } catch (const SiteError& error) {
    wipe_secret(form.password);
    const std::string text = known_.unnamed(error.what(), role);
    if (is_outage(error.what(), role)) {
      view_log("sign-in of " + known_.named(role) + " from " + address +
               " failed, not counted: " + text);
      return sign_in_form(503, "The site's database cannot be reached now. Try again later.");
    }
    reserved->failed(ViewClock::now());
    view_log("sign-in of " + known_.named(role) + " from " + address + " failed: " + text);
    return sign_in_form(401, "The role or the password is wrong.");
  }
  wipe_secret(form.password);
  known_.signed_in(role);
  if (refusal) {
    view_log("sign-in of " + known_.named(role) + " from " + address + " refused: " + *refusal);
    return sign_in_form(401, access_end_words(*refusal));
  }
  try {
    links_.keep(role, std::move(connection));
  } catch (const SiteError& error) {
    view_log("sign-in of " + known_.named(role) + " failed: " + error.what());
    return sign_in_form(503, "The site's database cannot be read now.");
  }
  // A browser that signs in again leaves its earlier session.
  if (const std::string earlier = cookie_value(request); !earlier.empty()) end_session(earlier);
  const std::string token = sessions_.open(role, now);
  view_log(known_.named(role) + " signed in from " + address);
  ViewReply reply = redirect("/");
  reply.headers.emplace_back("Set-Cookie", cookie(token, false));
  reply.headers.emplace_back("Set-Cookie",
                             std::string(kSignInCookie) +
                                 "=; Path=/sign-in; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
  return reply;
}

ViewReply ViewRoutes::sign_out(const ViewRequest& request) {
  const std::string token = cookie_value(request);
  if (!token.empty() && (!from_own_page(request) ||
                         !tokens_.sign_out_matches(token, request.field(kFormTokenField)))) {
    view_log("a sign-out from " + client_of(request) +
             " was refused: it came without its session's page");
    return ViewReply::text(403, "sign out from the view's own page\n");
  }
  if (!token.empty()) end_session(token);
  ViewReply reply = redirect("/sign-in");
  reply.headers.emplace_back("Set-Cookie", cookie("", true));
  return reply;
}

ViewReply ViewRoutes::alive(const ViewRequest& request) {
  const std::string token = cookie_value(request);
  if (!token.empty() && sessions_.live(token, ViewClock::now())) return ViewReply::text(204, "");
  return ViewReply::text(401, "sign in first\n");
}

template <typename Page>
ViewReply ViewRoutes::with_session(const ViewRequest& request, Page page) {
  auto who = signed_in(request);
  if (!who) return redirect("/sign-in");
  try {
    if (!who->link->use([&](PgConnection& site) { return access_goes_on(who->role, site); })) {
      release(who->role);
      return redirect("/sign-in");
    }
    who->sites = site_pick_of(request, who->link->use([](PgConnection& site) {
      return site_names(site, site_links(site));
    }));
    return page(*who);
  } catch (const SiteError& error) {
    view_log("reading the site for " + known_.named(who->role) + " failed: " + error.what());
    return html(503, message_page(viewer_of(*who), "The site cannot be read",
                                  "The site's database did not answer. Try again in a moment."));
  }
}

ViewReply ViewRoutes::today(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const TodayState state =
        who.link->use([&](PgConnection& site) { return read_today(site, who.sites.picked); });
    const TodayLook look = request.param("wall") == "1" ? TodayLook::Wall : TodayLook::Desk;
    return html(200, today_page(viewer_of(who), state, std::chrono::system_clock::now(), look));
  });
}

ViewReply ViewRoutes::high(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(viewer_of(who));
    const auto [readings, may] = who.link->use([&](PgConnection& site) {
      return std::pair(high_readings_of(site, *date, kHighPageRows), may_acknowledge(site));
    });
    return html(200, high_page(viewer_of(who), *date, readings, may));
  });
}

ViewReply ViewRoutes::acknowledge(const ViewRequest& request) {
  // The session's form token, as the sign-out form carries it, and the view's own page.
  const std::string token = cookie_value(request);
  if (token.empty() || !from_own_page(request) ||
      !tokens_.sign_out_matches(token, request.field(kFormTokenField))) {
    view_log("an acknowledgement from " + client_of(request) +
             " was refused: it came without its session's page");
    return ViewReply::text(403, "acknowledge from the view's own page\n");
  }
  return with_session(request, [&](const Signed& who) {
    const auto form = read_acknowledge_form(request.form);
    if (!form)
      return html(400, message_page(viewer_of(who), "Not marked as dealt with",
                                    "The note is longer than " + std::to_string(kLongestNote) +
                                        " characters, or the reading could not be read."));
    const auto outcome =
        who.link->use([&](PgConnection& site) -> std::optional<AcknowledgeOutcome> {
          if (!may_acknowledge(site)) return std::nullopt;
          return ::acknowledge(site, form->reading, form->note);
        });
    if (!outcome) {
      view_log(known_.named(who.role) +
               ", no reader of the site, was refused acknowledging a reading");
      return html(403, message_page(viewer_of(who), "Not marked as dealt with",
                                    "Only a supervisor's reader role can mark HIGH readings as "
                                    "dealt with, at the site."));
    }
    if (*outcome == AcknowledgeOutcome::NoSuchReading)
      return html(404, message_page(viewer_of(who), "No such HIGH reading",
                                    "That reading is not at the site, or is not HIGH."));
    if (*outcome == AcknowledgeOutcome::Stored)
      view_log(known_.named(who.role) + " marked a HIGH reading of " +
               printable(form->reading.station) + " as dealt with");
    return redirect("/high?date=" + picked_date_of(form->reading.date));
  });
}

ViewReply ViewRoutes::day(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(viewer_of(who));
    const auto [doors, records] = who.link->use([&](PgConnection& site) {
      return std::pair(doors_of_site(door_days(site, *date), who.sites.picked),
                       day_records(site, *date, who.sites.picked));
    });
    const ChartUnit unit =
        request.param("unit") == "F" ? ChartUnit::Fahrenheit : ChartUnit::Celsius;
    return html(200, day_page(viewer_of(who), *date, doors, day_charts_html(records, unit), unit));
  });
}

ViewReply ViewRoutes::door(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(viewer_of(who));
    const std::string station = request.param("station");
    const std::string page_text = request.has("page") ? request.param("page") : "1";
    const auto no_such_page = [&] {
      return html(400, message_page(viewer_of(who), "No such page", "Pick a door from a day."));
    };
    if (station.empty() || page_text.empty() || page_text.size() > 6 ||
        page_text.find_first_not_of("0123456789") != std::string::npos || std::stoi(page_text) < 1)
      return no_such_page();
    const int page = std::stoi(page_text);
    const DoorPage rows = who.link->use([&](PgConnection& site) {
      return door_page(site, station, *date, page, who.sites.picked);
    });
    if (page > door_pages(rows.total)) return no_such_page();
    return html(200, door_day_page(viewer_of(who), station, *date, rows, page));
  });
}

ViewReply ViewRoutes::download(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(viewer_of(who));
    std::string folder_name =
        (std::filesystem::temp_directory_path() / "meridal-site-view-XXXXXX").string();
    if (!mkdtemp(folder_name.data()))
      throw std::runtime_error("no temporary folder for the download");
    const std::filesystem::path folder = folder_name;
    std::string workbook;
    std::size_t written = 0;
    try {
      written = who.link->use([&](PgConnection& site) {
        return export_site_records(site, *date, folder.string(), *date);
      });
      if (written > 0) workbook = read_whole_file(export_file(folder.string(), *date));
    } catch (...) {
      std::filesystem::remove_all(folder);
      throw;
    }
    std::filesystem::remove_all(folder);
    if (written == 0)
      return html(404, message_page(viewer_of(who), "No data Found", "No records that day."));
    const std::string name = std::filesystem::path(export_path(*date)).filename().string();
    return ViewReply{200,
                     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                     std::move(workbook),
                     {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
  });
}

ViewReply ViewRoutes::search(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const SearchForm form = read_search_form(request.query, today_text());
    if (!form.range)
      return html(form.problem.empty() ? 200 : 400, search_page(viewer_of(who), form, nullptr));
    const SearchHits hits = who.link->use([&](PgConnection& site) {
      return search_records(site, form.asked.words, *form.range, form.asked.page, who.sites.picked);
    });
    return html(200, search_page(viewer_of(who), form, &hits));
  });
}

ViewReply ViewRoutes::downloads(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    return html(200,
                downloads_page(viewer_of(who), read_download_form({}, today_text()).asked, ""));
  });
}

ViewReply ViewRoutes::range_download(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const DownloadForm form = read_download_form(request.query, today_text());
    if (!form.range) return html(400, downloads_page(viewer_of(who), form.asked, form.problem));
    if (!range_downloads_.take(who.role))
      return html(503,
                  downloads_page(viewer_of(who), form.asked,
                                 "Other downloads are being made now. Try again in a minute."));
    auto reply = range_download_reply(who.link, form,
                                      std::make_shared<DownloadSlot>(range_downloads_, who.role),
                                      many_sites(who.sites));
    if (!reply)
      return html(404, downloads_page(
                           viewer_of(who), form.asked,
                           "No records from " + form.range->first() + " to " + form.range->last() +
                               (form.asked.door.empty() ? "" : " at " + form.asked.door) +
                               (form.asked.site.empty() ? "" : " of " + form.asked.site) +
                               " that your role may read."));
    return std::move(*reply);
  });
}

ViewReply ViewRoutes::static_file(const std::string& name) const {
  if (name == "bands.css") return {200, "text/css; charset=utf-8", band_stylesheet(), {}};
  if (const auto asset = view_asset(name)) return {200, asset->type, std::string(asset->text), {}};
  if (const auto asset = high_asset(name)) return {200, asset->type, std::string(asset->text), {}};
  return ViewReply::text(404, "not found\n");
}

std::unique_ptr<StreamTicket> ViewRoutes::open_stream(const ViewRequest& request,
                                                      ViewReply& refusal) {
  // Opening a stream is no page load: it does not move the session's limits on.
  const std::string token = cookie_value(request);
  const auto now = ViewClock::now();
  const auto role = token.empty() ? std::nullopt : sessions_.role_of(token, now);
  auto link = role ? links_.find(*role) : nullptr;
  const auto busy = [&](const char* text) {
    refusal = ViewReply::text(503, text);
    refusal.headers.emplace_back("Retry-After", "5");
    return nullptr;
  };
  if (!link) {
    refusal = ViewReply::text(401, "sign in first\n");
    return nullptr;
  }
  if (!streams_by_session_.take(token)) return busy("too many open streams for this session\n");
  if (!streams_by_role_.take(*role)) {
    streams_by_session_.give_back(token);
    return busy("too many open streams\n");
  }
  if (!sessions_.stream_opened(token, now)) {
    streams_by_session_.give_back(token);
    streams_by_role_.give_back(*role);
    refusal = ViewReply::text(401, "sign in first\n");
    return nullptr;
  }
  return std::make_unique<StreamTicket>(*this, token, *role, std::move(link),
                                        request.param("site"));
}

StreamStep ViewRoutes::stream_step(StreamTicket& ticket) {
  if (changes_.stopping()) return {"", true};
  const auto now = ViewClock::now();
  const StreamStep signed_out{"event: signed-out\ndata: {}\n\n", true};
  if (!sessions_.live(ticket.token_, now)) return signed_out;
  const std::uint64_t change = changes_.current();
  try {
    if (now - ticket.access_checked_ >= kAccessCheck) {
      ticket.access_checked_ = now;
      if (!ticket.link_->use(
              [&](PgConnection& site) { return access_goes_on(ticket.role_, site); })) {
        release(ticket.role_);
        return signed_out;
      }
    }
    std::string json = ticket.link_->today_json(change, ticket.picked_site_);
    return {"event: today\ndata: " + json + "\n\n", false};
  } catch (const SiteError& error) {
    view_log("the event stream of " + known_.named(ticket.role_) + " ends: " + error.what());
    return {"", true};
  }
}
