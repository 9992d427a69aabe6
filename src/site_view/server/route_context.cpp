#include "site_view/server/route_context.h"

#include "site_view/client_address.h"
#include "site_view/request_origin.h"
#include "site_view/role_access.h"
#include "site_view/view_log.h"

namespace {

// The sites a page may pick from, the one picked (?site=), and what the picker keeps of the
// page's query: all but the site and the page of a paged list, which another site changes.
SitePick site_pick_of(const ViewRequest& request, const std::vector<std::string>& sites) {
  SitePick pick{known_sites(sites, request.param("site")), request.param("site"), request.path, {}};
  for (const auto& [name, value] : request.query)
    if (name != "site" && name != "page") pick.kept.emplace_back(name, value);
  return pick;
}

}  // namespace

RouteContext::RouteContext(const ViewConf& view_conf, std::chrono::seconds session_idle,
                           SiteChanges& site_changes)
    : conf(view_conf), changes(site_changes), sessions(session_idle), links(site_changes) {}

std::optional<SignedIn> RouteContext::signed_in(const ViewRequest& request) {
  const std::string token = request.cookie(kSessionCookie);
  if (token.empty()) return {};
  const auto role = sessions.use(token, ViewClock::now());
  if (!role) return {};
  auto link = links.find(*role);
  if (!link) {
    end_session(token);
    return {};
  }
  return SignedIn{token, *role, std::move(link)};
}

ViewReply RouteContext::with_session(const ViewRequest& request,
                                     const std::function<ViewReply(const SignedIn&)>& page) {
  auto who = signed_in(request);
  if (!who) return ViewReply::redirect("/sign-in");
  try {
    if (!who->link->use([&](PgConnection& site) { return access_goes_on(who->role, site); })) {
      release(who->role);
      return ViewReply::redirect("/sign-in");
    }
    who->sites = site_pick_of(request, who->link->use([](PgConnection& site) {
      return site_names(site, site_links(site));
    }));
    return page(*who);
  } catch (const SiteError& error) {
    view_log("reading the site for " + known.named(who->role) + " failed: " + error.what());
    return ViewReply::html(
        503, message_page(viewer_of(*who), "The site cannot be read",
                          "The site's database did not answer. Try again in a moment."));
  }
}

Viewer RouteContext::viewer_of(const SignedIn& who) const {
  return {who.role, tokens.sign_out_token(who.token), who.sites};
}

std::string RouteContext::client_of(const ViewRequest& request) const {
  return client_address(request.peer, conf.trusted_proxy, request.header("x-forwarded-for"));
}

bool RouteContext::from_own_page(const ViewRequest& request) const {
  const bool via_proxy = is_trusted_proxy(request.peer, conf.trusted_proxy);
  return same_origin_post(
      {request.header_if_sent("origin"), request.header_if_sent("sec-fetch-site"),
       request.header("host"),
       seen_scheme(conf.tls(), via_proxy, request.header_if_sent("x-forwarded-proto"))});
}

bool RouteContext::access_goes_on(const std::string& role, PgConnection& site) {
  const auto ended = role_access_ended(site);
  if (!ended) return true;
  view_log("the sessions of " + known.named(role) + " ended: " + *ended);
  sessions.close_role(role);
  return false;
}

void RouteContext::end_session(const std::string& token) {
  if (const auto role = sessions.close(token)) release(*role);
}

void RouteContext::release(const std::string& role) {
  if (!sessions.has_role(role)) links.drop(role);
}

void RouteContext::sweep() {
  for (const std::string& role : sessions.expire(ViewClock::now())) release(role);
}

void RouteContext::end_all_sessions() {
  sessions.close_all();
  links.drop_all();
  view_log("every session ended on the administrator's reload");
}
