#include "site_view/server/stream_routes.h"

#include "site_view/view_log.h"

namespace {

// How often an open event stream asks whether its role may still use the view.
constexpr auto kAccessCheck = std::chrono::seconds(60);

}  // namespace

StreamTicket::StreamTicket(StreamRoutes& routes, std::string token, std::string role,
                           std::shared_ptr<RoleLink> link, std::string picked_site)
    : routes_(routes),
      token_(std::move(token)),
      role_(std::move(role)),
      link_(std::move(link)),
      picked_site_(std::move(picked_site)) {}

StreamTicket::~StreamTicket() {
  routes_.context_.sessions.stream_closed(token_, ViewClock::now());
  routes_.by_session_.give_back(token_);
  routes_.by_role_.give_back(role_);
}

std::unique_ptr<StreamTicket> StreamRoutes::open(const ViewRequest& request, ViewReply& refusal) {
  // Opening a stream is no page load: it does not move the session's limits on.
  const std::string token = request.cookie(kSessionCookie);
  const auto now = ViewClock::now();
  const auto role = token.empty() ? std::nullopt : context_.sessions.role_of(token, now);
  auto link = role ? context_.links.find(*role) : nullptr;
  const auto busy = [&](const char* text) {
    refusal = ViewReply::text(503, text);
    refusal.headers.emplace_back("Retry-After", "5");
    return nullptr;
  };
  if (!link) {
    refusal = ViewReply::text(401, "sign in first\n");
    return nullptr;
  }
  if (!by_session_.take(token)) return busy("too many open streams for this session\n");
  if (!by_role_.take(*role)) {
    by_session_.give_back(token);
    return busy("too many open streams\n");
  }
  if (!context_.sessions.stream_opened(token, now)) {
    by_session_.give_back(token);
    by_role_.give_back(*role);
    refusal = ViewReply::text(401, "sign in first\n");
    return nullptr;
  }
  return std::make_unique<StreamTicket>(*this, token, *role, std::move(link),
                                        request.param("site"));
}

StreamStep StreamRoutes::step(StreamTicket& ticket) {
  if (context_.changes.stopping()) return {"", true};
  const auto now = ViewClock::now();
  const StreamStep signed_out{"event: signed-out\ndata: {}\n\n", true};
  if (!context_.sessions.live(ticket.token_, now)) return signed_out;
  const std::uint64_t change = context_.changes.current();
  try {
    if (now - ticket.access_checked_ >= kAccessCheck) {
      ticket.access_checked_ = now;
      if (!ticket.link_->use(
              [&](PgConnection& site) { return context_.access_goes_on(ticket.role_, site); })) {
        context_.release(ticket.role_);
        return signed_out;
      }
    }
    std::string json = ticket.link_->today_json(change, ticket.picked_site_);
    return {"event: today\ndata: " + json + "\n\n", false};
  } catch (const SiteError& error) {
    view_log("the event stream of " + context_.known.named(ticket.role_) +
             " ends: " + error.what());
    return {"", true};
  }
}
