#include "site_view/server/view_server.h"

#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "common/date_time_text.h"
#include "history/export_records.h"
#include "history/site_export.h"
#include "site_view/day_chart_svg.h"
#include "site_view/pages.h"
#include "site_view/server/role_links.h"
#include "site_view/server/site_changes.h"
#include "site_view/server/view_assets.h"
#include "site_view/sessions.h"
#include "site_view/sign_in_limits.h"
#include "site_view/site_reads.h"
#include "site_view/view_log.h"

namespace {

constexpr const char* kCookie = "meridal_session";
constexpr const char* kHtml = "text/html; charset=utf-8";
// Every event stream holds a worker; the rest serve pages.
constexpr std::size_t kWorkers = 512;
constexpr int kMostStreams = 400;
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kLongestRole = 63;  // PostgreSQL's longest name

const char* const kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'";

std::string cookie_value(const httplib::Request& request) {
  const std::string cookies = request.get_header_value("Cookie");
  const std::string wanted = std::string(kCookie) + "=";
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

void set_page(httplib::Response& response, int status, const std::string& html) {
  response.status = status;
  response.set_content(html, kHtml);
}

void redirect(httplib::Response& response, const std::string& to) {
  response.status = 303;
  response.set_header("Location", to);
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

}  // namespace

struct ViewServer::State {
  State(const ViewConf& view_conf, std::chrono::seconds idle)
      : conf(view_conf),
        sessions(idle),
        heartbeat(std::min<std::chrono::milliseconds>(kHeartbeat, idle)),
        links(changes) {}

  ViewConf conf;
  SiteChanges changes;
  Sessions sessions;
  // Streams look this often whether their session is still live.
  std::chrono::milliseconds heartbeat;
  SignInLimits limits;
  RoleLinks links;
  std::unique_ptr<httplib::Server> server;
  std::atomic<int> streams{0};
  std::jthread sweeper;

  struct Signed {
    std::string token;
    std::string role;
    std::shared_ptr<RoleLink> link;
  };

  // The request's live session and its role's link; nothing when there is none.
  std::optional<Signed> signed_in(const httplib::Request& request) {
    const std::string token = cookie_value(request);
    if (token.empty()) return {};
    const auto role = sessions.use(token, ViewClock::now());
    if (!role) return {};
    auto link = links.find(*role);
    if (!link) {
      end_session(token);
      return {};
    }
    return Signed{token, *role, std::move(link)};
  }

  void end_session(const std::string& token) {
    if (const auto role = sessions.close(token)) release(*role);
  }

  void release(const std::string& role) {
    if (!sessions.has_role(role)) links.drop(role);
  }

  std::string cookie(const std::string& token, bool ending) const {
    return std::string(kCookie) + "=" + token + "; Path=/; HttpOnly; Secure; SameSite=Strict" +
           (ending ? "; Max-Age=0" : "");
  }

  void sign_in(const httplib::Request& request, httplib::Response& response) {
    const std::string role = request.get_param_value("role");
    std::string password = request.get_param_value("password");
    const std::string address = request.remote_addr;
    const auto now = ViewClock::now();
    if (!fit_role_name(role) || password.empty()) {
      set_page(response, 400, sign_in_page("Give a role and its password."));
      return;
    }
    if (!limits.allowed(address, role, now)) {
      view_log("sign-in of role " + printable(role) + " from " + address +
               " refused without trying: too many failed sign-ins in the last minute");
      set_page(response, 429, sign_in_page("Too many failed sign-ins. Wait a minute, then try again."));
      return;
    }
    std::unique_ptr<PgConnection> connection;
    std::string refusal;
    try {
      connection = std::make_unique<PgConnection>(conf.conninfo, role, password, "meridal-site-view");
      if (connection->query("SELECT rolsuper OR rolbypassrls FROM pg_roles "
                            "WHERE rolname = current_user").text(0, 0) == "t")
        refusal = "a role that passes row-level security does not sign in here";
    } catch (const SiteError& error) {
      refusal = error.what();
    }
    std::fill(password.begin(), password.end(), '\0');
    if (!refusal.empty()) {
      limits.failed(address, role, now);
      view_log("sign-in of role " + printable(role) + " from " + address + " failed: " + refusal);
      set_page(response, 401, sign_in_page("The role or the password is wrong, or the site cannot be reached."));
      return;
    }
    try {
      links.keep(role, std::move(connection));
    } catch (const SiteError& error) {
      view_log("sign-in of role " + printable(role) + " failed: " + error.what());
      set_page(response, 503, sign_in_page("The site's database cannot be read now."));
      return;
    }
    const std::string token = sessions.open(role, now);
    view_log("role " + printable(role) + " signed in from " + address);
    response.set_header("Set-Cookie", cookie(token, false));
    redirect(response, "/");
  }

  void sign_out(const httplib::Request& request, httplib::Response& response) {
    const std::string token = cookie_value(request);
    if (!token.empty()) end_session(token);
    response.set_header("Set-Cookie", cookie("", true));
    redirect(response, "/sign-in");
  }

  // Runs a page that needs a session; without one, the browser is sent to sign in.
  template <typename Page>
  void with_session(const httplib::Request& request, httplib::Response& response, Page page) {
    const auto who = signed_in(request);
    if (!who) {
      redirect(response, "/sign-in");
      return;
    }
    try {
      page(*who);
    } catch (const SiteError& error) {
      view_log("reading the site for role " + printable(who->role) + " failed: " + error.what());
      set_page(response, 503, message_page(who->role, "The site cannot be read",
                                            "The site's database did not answer. Try again, or sign in again."));
    }
  }

  // The picked day from ?date=yyyy-mm-dd, today without one; nothing (and a 400) when bad.
  std::optional<std::string> picked_day(const httplib::Request& request, httplib::Response& response,
                                        const std::string& role) {
    if (!request.has_param("date")) return today_text();
    if (auto date = record_date_of(request.get_param_value("date"))) return date;
    set_page(response, 400, message_page(role, "No such day", "Pick a day with the date picker."));
    return {};
  }

  void today(const httplib::Request& request, httplib::Response& response) {
    with_session(request, response, [&](const Signed& who) {
      const TodayState state = who.link->use([](PgConnection& site) { return read_today(site); });
      set_page(response, 200, today_page(who.role, state, std::chrono::system_clock::now()));
    });
  }

  void day(const httplib::Request& request, httplib::Response& response) {
    with_session(request, response, [&](const Signed& who) {
      const auto date = picked_day(request, response, who.role);
      if (!date) return;
      const auto [doors, records] = who.link->use([&](PgConnection& site) {
        return std::pair(door_days(site, *date), day_records(site, *date));
      });
      set_page(response, 200, day_page(who.role, *date, doors, day_charts_html(records)));
    });
  }

  void door(const httplib::Request& request, httplib::Response& response) {
    with_session(request, response, [&](const Signed& who) {
      const auto date = picked_day(request, response, who.role);
      if (!date) return;
      const std::string station = request.get_param_value("station");
      const std::string page_text = request.has_param("page") ? request.get_param_value("page") : "0";
      if (station.empty() || page_text.empty() || page_text.size() > 6 ||
          page_text.find_first_not_of("0123456789") != std::string::npos) {
        set_page(response, 400, message_page(who.role, "No such page", "Pick a door from a day."));
        return;
      }
      const int page = std::stoi(page_text);
      const DoorPage rows = who.link->use(
          [&](PgConnection& site) { return door_page(site, station, *date, page); });
      set_page(response, 200, door_day_page(who.role, station, *date, rows, page));
    });
  }

  void download(const httplib::Request& request, httplib::Response& response) {
    with_session(request, response, [&](const Signed& who) {
      const auto date = picked_day(request, response, who.role);
      if (!date) return;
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
      if (written == 0) {
        set_page(response, 404, message_page(who.role, "No data Found", "No records that day."));
        return;
      }
      const std::string name = std::filesystem::path(export_path(*date)).filename().string();
      response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
      response.set_content(workbook, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    });
  }

  void events(const httplib::Request& request, httplib::Response& response) {
    const auto who = signed_in(request);
    if (!who) {
      response.status = 401;
      response.set_content("sign in first\n", "text/plain; charset=utf-8");
      return;
    }
    if (++streams > kMostStreams) {
      --streams;
      response.status = 503;
      response.set_content("too many open streams\n", "text/plain; charset=utf-8");
      return;
    }
    response.set_header("X-Accel-Buffering", "no");
    // The first event is sent at once; then one per change, a comment as heartbeat.
    auto seen = std::make_shared<std::optional<std::uint64_t>>();
    auto seen_day = std::make_shared<std::string>();  // a new day is sent as a change
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, who = *who, seen, seen_day](std::size_t, httplib::DataSink& sink) {
          std::uint64_t change = changes.current();
          if (seen->has_value()) change = changes.wait(**seen, heartbeat);
          if (changes.stopping()) return false;
          std::string message;
          if (!sessions.live(who.token, ViewClock::now()) || who.link->broken()) {
            message = "event: signed-out\ndata: {}\n\n";
            sink.write(message.data(), message.size());
            sink.done();
            return true;
          }
          const std::string day = today_text();
          if (seen->has_value() && change == **seen && day == *seen_day) {
            message = ": still here\n\n";
          } else {
            try {
              message = "event: today\ndata: " + who.link->today_json(change) + "\n\n";
            } catch (const SiteError& error) {
              view_log("the event stream of role " + printable(who.role) + " failed: " + error.what());
              return false;
            }
            *seen = change;
            *seen_day = day;
          }
          return sink.write(message.data(), message.size());
        },
        [this](bool) { --streams; });
  }

  void static_file(const httplib::Request& request, httplib::Response& response) {
    const std::string name = request.matches[1];
    if (name == "bands.css") {
      response.set_content(band_stylesheet(), "text/css; charset=utf-8");
    } else if (const auto asset = view_asset(name)) {
      response.set_content(std::string(asset->text), asset->type);
    } else {
      response.status = 404;
      response.set_content("not found\n", "text/plain; charset=utf-8");
    }
  }

  void sweep(std::stop_token stop) {
    while (!stop.stop_requested()) {
      for (const std::string& role : sessions.expire(ViewClock::now())) release(role);
      std::mutex mutex;
      std::unique_lock lock(mutex);
      std::condition_variable_any().wait_for(lock, stop, std::chrono::seconds(5), [] { return false; });
    }
  }

  void route() {
    httplib::Server& s = *server;
    httplib::Headers headers = {{"Content-Security-Policy", kPolicy},
                                {"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"X-Frame-Options", "DENY"},
                                {"Cache-Control", "no-store"}};
    if (conf.tls()) headers.emplace("Strict-Transport-Security", "max-age=31536000");
    s.set_default_headers(headers);
    s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    s.set_payload_max_length(16 * 1024);
    s.set_keep_alive_max_count(100);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    s.Get("/sign-in", [](const httplib::Request&, httplib::Response& response) {
      set_page(response, 200, sign_in_page(""));
    });
    s.Post("/sign-in", [this](const httplib::Request& q, httplib::Response& r) { sign_in(q, r); });
    s.Post("/sign-out", [this](const httplib::Request& q, httplib::Response& r) { sign_out(q, r); });
    s.Get("/", [this](const httplib::Request& q, httplib::Response& r) { today(q, r); });
    s.Get("/day", [this](const httplib::Request& q, httplib::Response& r) { day(q, r); });
    s.Get("/door", [this](const httplib::Request& q, httplib::Response& r) { door(q, r); });
    s.Get("/download", [this](const httplib::Request& q, httplib::Response& r) { download(q, r); });
    s.Get("/events", [this](const httplib::Request& q, httplib::Response& r) { events(q, r); });
    // For the live page after its stream ended: is the session still live? Not a use of it.
    s.Get("/alive", [this](const httplib::Request& q, httplib::Response& r) {
      r.status = sessions.live(cookie_value(q), ViewClock::now()) ? 204 : 401;
    });
    s.Get("/static/([a-z.-]+)",
          [this](const httplib::Request& q, httplib::Response& r) { static_file(q, r); });
    s.set_error_handler([](const httplib::Request&, httplib::Response& response) {
      if (response.body.empty())
        response.set_content(std::to_string(response.status) + "\n", "text/plain; charset=utf-8");
    });
    s.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        view_log(std::string("a request failed: ") + e.what());
      }
      response.status = 500;
      response.set_content("the view failed; see its log\n", "text/plain; charset=utf-8");
    });
  }
};

ViewServer::ViewServer(const ViewConf& conf, std::chrono::seconds session_idle)
    : state_(std::make_unique<State>(conf, session_idle)) {
  if (conf.tls()) {
    state_->server = std::make_unique<httplib::SSLServer>(conf.tls_certificate.c_str(), conf.tls_key.c_str());
    if (!state_->server->is_valid())
      throw std::runtime_error("cannot use the TLS certificate " + conf.tls_certificate + " and key " +
                               conf.tls_key);
  } else {
    state_->server = std::make_unique<httplib::Server>();
  }
  state_->route();
  state_->sweeper = std::jthread([this](std::stop_token stop) { state_->sweep(stop); });
}

ViewServer::~ViewServer() = default;

void ViewServer::bind() {
  if (!state_->server->bind_to_port(state_->conf.host, state_->conf.port))
    throw std::runtime_error("cannot listen on " + state_->conf.host + ":" +
                             std::to_string(state_->conf.port));
}

bool ViewServer::serve() { return state_->server->listen_after_bind(); }

void ViewServer::stop() {
  state_->changes.stop();
  state_->server->stop();
}
