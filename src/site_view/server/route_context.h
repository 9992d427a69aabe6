#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "site_view/form_tokens.h"
#include "site_view/known_roles.h"
#include "site_view/pages.h"
#include "site_view/server/role_links.h"
#include "site_view/server/site_changes.h"
#include "site_view/server/view_request.h"
#include "site_view/sessions.h"
#include "site_view/view_conf.h"

// What every route sees: the settings, the sessions and their roles' links, the form tokens
// and the roles known by name. One owner, handed to each kind of route by reference. Every
// call may wait on the database, so only the server's workers make them.

inline constexpr const char* kSessionCookie = "meridal_session";

// A request's live session.
struct SignedIn {
  std::string token;
  std::string role;
  std::shared_ptr<RoleLink> link;
  SitePick sites;  // read at each page
};

class RouteContext {
 public:
  RouteContext(const ViewConf& view_conf, std::chrono::seconds session_idle,
               SiteChanges& site_changes);

  // The request's session, which the request keeps alive; nothing without one, and the
  // session ends when its role lost its link.
  std::optional<SignedIn> signed_in(const ViewRequest& request);
  // A page for a session whose role may still use the view, the sites it may pick read
  // first; else the way to the sign-in page, or a message when the site cannot be read.
  ViewReply with_session(const ViewRequest& request,
                         const std::function<ViewReply(const SignedIn&)>& page);
  Viewer viewer_of(const SignedIn& who) const;
  std::string client_of(const ViewRequest& request) const;
  bool from_own_page(const ViewRequest& request) const;
  // Whether the role may still use the view; when not, its sessions end and the log says why.
  bool access_goes_on(const std::string& role, PgConnection& site);
  void end_session(const std::string& token);
  // A role without sessions loses its link.
  void release(const std::string& role);
  // Ends idle sessions.
  void sweep();
  // Ends every session (the administrator's reload).
  void end_all_sessions();

  const ViewConf conf;
  SiteChanges& changes;
  Sessions sessions;
  FormTokens tokens;
  KnownRoles known;
  RoleLinks links;
};
