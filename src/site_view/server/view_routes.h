#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "site_view/form_tokens.h"
#include "site_view/known_roles.h"
#include "site_view/pages.h"
#include "site_view/server/range_download.h"
#include "site_view/server/role_links.h"
#include "site_view/server/site_changes.h"
#include "site_view/server/view_request.h"
#include "site_view/sessions.h"
#include "site_view/sign_in_limits.h"
#include "site_view/slot_limits.h"
#include "site_view/view_conf.h"

// The site view's routes: sign-in with the site's own roles, sessions, the pages, the
// download and the event streams' steps. Free of the HTTP library; every call may wait on
// the database, so the server runs them on its workers, never on its network threads.

inline constexpr const char* kSessionCookie = "meridal_session";
inline constexpr const char* kSignInCookie = "meridal_sign_in";
// Open live pages a session, a role and everyone may hold.
inline constexpr std::size_t kStreamsPerSession = 8;
inline constexpr std::size_t kStreamsPerRole = 1000;
inline constexpr std::size_t kMostStreams = 5000;

class ViewRoutes;

// One open event stream: its slots, given back when it ends.
class StreamTicket {
 public:
  StreamTicket(ViewRoutes& routes, std::string token, std::string role,
               std::shared_ptr<RoleLink> link, std::string picked_site);
  ~StreamTicket();
  StreamTicket(const StreamTicket&) = delete;
  StreamTicket& operator=(const StreamTicket&) = delete;

 private:
  friend class ViewRoutes;
  ViewRoutes& routes_;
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

class ViewRoutes {
 public:
  ViewRoutes(const ViewConf& conf, std::chrono::seconds session_idle, SiteChanges& changes);

  ViewReply answer(const ViewRequest& request);
  // A stream for /events, or the refusal to send instead.
  std::unique_ptr<StreamTicket> open_stream(const ViewRequest& request, ViewReply& refusal);
  // The stream's next event: today's state, sent at each change and as the heartbeat, so
  // its ages are never older than a heartbeat; its end when the session ended or the site
  // cannot be read.
  StreamStep stream_step(StreamTicket& ticket);
  // Ends idle sessions; a role without sessions loses its link.
  void sweep();
  // Ends every session (the administrator's reload).
  void end_all_sessions();
  // The headers every answer carries.
  std::vector<std::pair<std::string, std::string>> safety_headers() const;

 private:
  friend class StreamTicket;
  struct Signed {
    std::string token;
    std::string role;
    std::shared_ptr<RoleLink> link;
    SitePick sites;  // read at each page
  };
  std::optional<Signed> signed_in(const ViewRequest& request);
  Viewer viewer_of(const Signed& who) const {
    return {who.role, tokens_.sign_out_token(who.token), who.sites};
  }
  std::string client_of(const ViewRequest& request) const;
  bool from_own_page(const ViewRequest& request) const;
  // The sign-in form with a fresh form cookie, and message above it.
  ViewReply sign_in_form(int status, const std::string& message) const;
  // Whether the role may still use the view; when not, its sessions end and the log says why.
  bool access_goes_on(const std::string& role, PgConnection& site);
  void end_session(const std::string& token);
  void release(const std::string& role);
  std::string cookie(const std::string& token, bool ending) const;
  ViewReply sign_in(const ViewRequest& request);
  ViewReply sign_out(const ViewRequest& request);
  ViewReply alive(const ViewRequest& request);
  template <typename Page>
  ViewReply with_session(const ViewRequest& request, Page page);
  ViewReply today(const ViewRequest& request);
  ViewReply high(const ViewRequest& request);
  ViewReply acknowledge(const ViewRequest& request);
  ViewReply day(const ViewRequest& request);
  ViewReply door(const ViewRequest& request);
  ViewReply download(const ViewRequest& request);
  ViewReply search(const ViewRequest& request);
  ViewReply downloads(const ViewRequest& request);
  ViewReply range_download(const ViewRequest& request);
  ViewReply static_file(const std::string& name) const;

  const ViewConf conf_;
  SiteChanges& changes_;
  Sessions sessions_;
  SignInLimits limits_;
  FormTokens tokens_;
  KnownRoles known_;
  RoleLinks links_;
  SlotLimits streams_by_session_{kStreamsPerSession, kMostStreams};
  SlotLimits streams_by_role_{kStreamsPerRole, kMostStreams};
  SlotLimits range_downloads_{kRangeDownloadsPerRole, kMostRangeDownloads};
};
