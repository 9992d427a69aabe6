#include "site_view/server/view_routes.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/date_time_text.h"
#include "history/day_chart_data.h"
#include "history/export_records.h"
#include "history/site_export.h"
#include "history/xlsx_export.h"
#include "site_view/day_chart_svg.h"
#include "site_view/pages.h"
#include "site_view/server/view_assets.h"
#include "site_view/site_reads.h"
#include "site_view/view_log.h"

namespace {

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr std::size_t kLongestRole = 63;  // PostgreSQL's longest name

const char* const kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

std::string cookie_value(const ViewRequest& request) {
  const std::string cookies = request.header("cookie");
  const std::string wanted = std::string(kSessionCookie) + "=";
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
  ViewReply reply{303, kPlainText, {}, {{"Location", to}}};
  return reply;
}

bool fit_role_name(const std::string& role) {
  if (role.empty() || role.size() > kLongestRole) return false;
  for (const char c : role)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::string read_whole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The picked day from ?date=yyyy-mm-dd, today without one; nothing when it is bad.
std::optional<std::string> picked_day(const ViewRequest& request) {
  if (!request.has("date")) return today_text();
  return record_date_of(request.param("date"));
}

ViewReply no_such_day(const std::string& role) {
  return html(400, message_page(role, "No such day", "Pick a day with the date picker."));
}

}  // namespace

StreamTicket::StreamTicket(ViewRoutes& routes, std::string token, std::string role,
                           std::shared_ptr<RoleLink> link)
    : routes_(routes), token_(std::move(token)), role_(std::move(role)), link_(std::move(link)) {}

StreamTicket::~StreamTicket() {
  routes_.sessions_.stream_closed(token_, ViewClock::now());
  routes_.streams_by_session_.give_back(token_);
  routes_.streams_by_role_.give_back(role_);
}

ViewRoutes::ViewRoutes(const ViewConf& conf, std::chrono::seconds session_idle, SiteChanges& changes)
    : conf_(conf), changes_(changes), sessions_(session_idle), links_(changes) {}

std::vector<std::pair<std::string, std::string>> ViewRoutes::safety_headers() const {
  std::vector<std::pair<std::string, std::string>> headers = {
      {"Content-Security-Policy", kPolicy}, {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},   {"X-Frame-Options", "DENY"},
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
  if (path == "/sign-in" && get) return html(200, sign_in_page(""));
  if (path == "/sign-in" && request.method == "POST") return sign_in(request);
  if (path == "/sign-out" && request.method == "POST") return sign_out(request);
  if (path == "/" && get) return today(request);
  if (path == "/day" && get) return day(request);
  if (path == "/door" && get) return door(request);
  if (path == "/download" && get) return download(request);
  if (path == "/alive" && get) return alive(request);
  if (path.rfind("/static/", 0) == 0 && get) return static_file(path.substr(8));
  for (const char* known : {"/sign-in", "/sign-out", "/", "/day", "/door", "/download", "/alive", "/events"})
    if (path == known) return ViewReply::text(405, "405\n");
  return ViewReply::text(404, "404\n");
}

ViewReply ViewRoutes::sign_in(const ViewRequest& request) {
  const std::string role = request.field("role");
  std::string password = request.field("password");
  const std::string address = request.peer;
  const auto now = ViewClock::now();
  if (!fit_role_name(role) || password.empty())
    return html(400, sign_in_page("Give a role and its password."));
  if (!limits_.allowed(address, role, now)) {
    view_log("sign-in of role " + printable(role) + " from " + address +
             " refused without trying: too many failed sign-ins in the last minute");
    return html(429, sign_in_page("Too many failed sign-ins. Wait a minute, then try again."));
  }
  std::unique_ptr<PgConnection> connection;
  std::string refusal;
  try {
    connection = std::make_unique<PgConnection>(conf_.conninfo, role, password, "meridal-site-view");
    if (connection->query("SELECT rolsuper OR rolbypassrls FROM pg_roles "
                          "WHERE rolname = current_user").text(0, 0) == "t")
      refusal = "a role that passes row-level security does not sign in here";
  } catch (const SiteError& error) {
    refusal = error.what();
  }
  std::fill(password.begin(), password.end(), '\0');
  if (!refusal.empty()) {
    limits_.failed(address, role, now);
    view_log("sign-in of role " + printable(role) + " from " + address + " failed: " + refusal);
    return html(401, sign_in_page("The role or the password is wrong, or the site cannot be reached."));
  }
  try {
    links_.keep(role, std::move(connection));
  } catch (const SiteError& error) {
    view_log("sign-in of role " + printable(role) + " failed: " + error.what());
    return html(503, sign_in_page("The site's database cannot be read now."));
  }
  // A browser signs in again: its earlier session ends.
  if (const std::string earlier = cookie_value(request); !earlier.empty()) end_session(earlier);
  const std::string token = sessions_.open(role, now);
  view_log("role " + printable(role) + " signed in from " + address);
  ViewReply reply = redirect("/");
  reply.headers.emplace_back("Set-Cookie", cookie(token, false));
  return reply;
}

ViewReply ViewRoutes::sign_out(const ViewRequest& request) {
  const std::string token = cookie_value(request);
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
  const auto who = signed_in(request);
  if (!who) return redirect("/sign-in");
  try {
    return page(*who);
  } catch (const SiteError& error) {
    view_log("reading the site for role " + printable(who->role) + " failed: " + error.what());
    return html(503, message_page(who->role, "The site cannot be read",
                                  "The site's database did not answer. Try again in a moment."));
  }
}

ViewReply ViewRoutes::today(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const std::string date = today_text();
    const auto [doors, newest] = who.link->use([&](PgConnection& site) {
      return std::pair(door_days(site, date), newest_rows(site, date, kNewestRows));
    });
    return html(200, today_page(who.role, date, doors, newest));
  });
}

ViewReply ViewRoutes::day(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(who.role);
    const auto [doors, records] = who.link->use([&](PgConnection& site) {
      return std::pair(door_days(site, *date), day_records(site, *date));
    });
    const DayChartData chart =
        day_chart_data(records.size(), [&](std::size_t i) -> const Record& { return records[i]; });
    return html(200, day_page(who.role, *date, doors, temperatures_svg(chart) + readings_per_hour_svg(chart)));
  });
}

ViewReply ViewRoutes::door(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(who.role);
    const std::string station = request.param("station");
    const std::string page_text = request.has("page") ? request.param("page") : "0";
    if (station.empty() || page_text.empty() || page_text.size() > 6 ||
        page_text.find_first_not_of("0123456789") != std::string::npos)
      return html(400, message_page(who.role, "No such page", "Pick a door from a day."));
    const int page = std::stoi(page_text);
    const DoorPage rows =
        who.link->use([&](PgConnection& site) { return door_page(site, station, *date, page); });
    return html(200, door_day_page(who.role, station, *date, rows, page));
  });
}

ViewReply ViewRoutes::download(const ViewRequest& request) {
  return with_session(request, [&](const Signed& who) {
    const auto date = picked_day(request);
    if (!date) return no_such_day(who.role);
    std::string folder_name =
        (std::filesystem::temp_directory_path() / "meridal-site-view-XXXXXX").string();
    if (!mkdtemp(folder_name.data())) throw std::runtime_error("no temporary folder for the download");
    const std::filesystem::path folder = folder_name;
    std::string workbook;
    std::size_t written = 0;
    try {
      written = who.link->use([&](PgConnection& site) {
        return export_site_records(site, *date, folder.string(), *date);
      });
      if (written > 0) workbook = read_whole(export_file(folder.string(), *date));
    } catch (...) {
      std::filesystem::remove_all(folder);
      throw;
    }
    std::filesystem::remove_all(folder);
    if (written == 0) return html(404, message_page(who.role, "No data Found", "No records that day."));
    const std::string name = std::filesystem::path(export_path(*date)).filename().string();
    return ViewReply{200, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                     std::move(workbook),
                     {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}};
  });
}

ViewReply ViewRoutes::static_file(const std::string& name) const {
  if (name == "bands.css") return {200, "text/css; charset=utf-8", band_stylesheet(), {}};
  if (const auto asset = view_asset(name)) return {200, asset->type, std::string(asset->text), {}};
  return ViewReply::text(404, "not found\n");
}

std::unique_ptr<StreamTicket> ViewRoutes::open_stream(const ViewRequest& request, ViewReply& refusal) {
  const std::string token = cookie_value(request);
  const auto now = ViewClock::now();
  const auto role = token.empty() ? std::nullopt : sessions_.use(token, now);
  auto link = role ? links_.find(*role) : nullptr;
  if (!link) {
    refusal = ViewReply::text(401, "sign in first\n");
    return nullptr;
  }
  if (!streams_by_session_.take(token)) {
    refusal = ViewReply::text(503, "too many open streams for this session\n");
    refusal.headers.emplace_back("Retry-After", "5");
    return nullptr;
  }
  if (!streams_by_role_.take(*role)) {
    streams_by_session_.give_back(token);
    refusal = ViewReply::text(503, "too many open streams\n");
    refusal.headers.emplace_back("Retry-After", "5");
    return nullptr;
  }
  auto ticket = std::make_unique<StreamTicket>(*this, token, *role, std::move(link));
  if (!sessions_.stream_opened(token, now)) {
    refusal = ViewReply::text(401, "sign in first\n");
    return nullptr;
  }
  return ticket;
}

StreamStep ViewRoutes::stream_step(StreamTicket& ticket) {
  if (changes_.stopping()) return {"", true};
  if (!sessions_.live(ticket.token_, ViewClock::now())) return {"event: signed-out\ndata: {}\n\n", true};
  const std::uint64_t change = changes_.current();
  try {
    std::string json = ticket.link_->today_json(change);
    return {"event: today\ndata: " + json + "\n\n", false};
  } catch (const SiteError& error) {
    view_log("the event stream of role " + printable(ticket.role_) + " ends: " + error.what());
    return {"", true};
  }
}
