#pragma once
#include <string>

#include "site_view/server/route_context.h"
#include "site_view/server/view_request.h"
#include "site_view/sign_in_limits.h"

// Signing in with the site's own roles, signing out, and whether a session is alive.

inline constexpr const char* kSignInCookie = "meridal_sign_in";

class SignInRoutes {
 public:
  explicit SignInRoutes(RouteContext& context) : context_(context) {}

  // The sign-in form with a fresh form cookie, and message above it.
  ViewReply form(int status, const std::string& message) const;
  // Wipes the request's body once read: it holds the password.
  ViewReply sign_in(ViewRequest& request);
  ViewReply sign_out(const ViewRequest& request);
  ViewReply alive(const ViewRequest& request);

 private:
  RouteContext& context_;
  SignInLimits limits_;
};
