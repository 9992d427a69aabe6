#pragma once
#include <string>
#include <utility>
#include <vector>

#include "site_view/server/download_routes.h"
#include "site_view/server/route_context.h"
#include "site_view/server/sign_in_routes.h"
#include "site_view/server/view_request.h"

// The site view's routes: which answers each request, and the pages. Free of the HTTP
// library; every call may wait on the database, so the server runs them on its workers,
// never on its network threads. The event streams are StreamRoutes'.
class ViewRoutes {
 public:
  explicit ViewRoutes(RouteContext& context)
      : context_(context), sign_in_(context), downloads_(context) {}

  // May wipe what the request holds once read (a sign-in's password).
  ViewReply answer(ViewRequest& request);
  // The headers every answer carries.
  std::vector<std::pair<std::string, std::string>> safety_headers() const;

 private:
  ViewReply today(const ViewRequest& request);
  ViewReply high(const ViewRequest& request);
  ViewReply acknowledge(const ViewRequest& request);
  ViewReply day(const ViewRequest& request);
  ViewReply door(const ViewRequest& request);
  ViewReply search(const ViewRequest& request);
  ViewReply static_file(const std::string& name) const;

  RouteContext& context_;
  SignInRoutes sign_in_;
  DownloadRoutes downloads_;
};
