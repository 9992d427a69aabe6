#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "site_view/server/role_links.h"
#include "site_view/server/route_context.h"
#include "site_view/server/view_request.h"
#include "site_view/slot_limits.h"

// The live pages' event streams (/events): opening one, within the slots of its session, its
// role and everyone, and what each sends next.

// Open live pages a session, a role and everyone may hold.
inline constexpr std::size_t kStreamsPerSession = 8;
inline constexpr std::size_t kStreamsPerRole = 1000;
inline constexpr std::size_t kMostStreams = 5000;

class StreamRoutes;

// One open event stream: its slots, given back when it ends.
class StreamTicket {
 public:
  StreamTicket(StreamRoutes& routes, std::string token, std::string role,
               std::shared_ptr<RoleLink> link, std::string picked_site);
  ~StreamTicket();
  StreamTicket(const StreamTicket&) = delete;
  StreamTicket& operator=(const StreamTicket&) = delete;

 private:
  friend class StreamRoutes;
  StreamRoutes& routes_;
  const std::string token_;
  const std::string role_;
  std::shared_ptr<RoleLink> link_;
  const std::string picked_site_;  // empty: all sites
  // The first step asks at once: the page that opened the stream may be old.
  ViewClock::time_point access_checked_{};
};

// What a stream sends next; the stream ends after the last.
struct StreamStep {
  std::string text;
  bool last = false;
};

class StreamRoutes {
 public:
  explicit StreamRoutes(RouteContext& context) : context_(context) {}

  // A stream for /events, or the refusal to send instead.
  std::unique_ptr<StreamTicket> open(const ViewRequest& request, ViewReply& refusal);
  // The stream's next event: today's state, sent at each change and as the heartbeat, so
  // its ages are never older than a heartbeat; its end when the session ended or the site
  // cannot be read.
  StreamStep step(StreamTicket& ticket);

 private:
  friend class StreamTicket;
  RouteContext& context_;
  SlotLimits by_session_{kStreamsPerSession, kMostStreams};
  SlotLimits by_role_{kStreamsPerRole, kMostStreams};
};
