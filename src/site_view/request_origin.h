#pragma once
#include <optional>
#include <string>

// Whether a POST came from the view's own pages, against login CSRF. The view's own
// origin is the scheme the browser used and the request's Host header. A request with
// neither Origin nor Sec-Fetch-Site (curl, an old browser) passes here: the form's token
// alone must then prove that it comes from a page the view gave out.

struct PostSource {
  std::optional<std::string> origin;          // the Origin header, when there is one
  std::optional<std::string> sec_fetch_site;  // the Sec-Fetch-Site header, when there is one
  std::string host;                           // the Host header
  std::string scheme;                         // "https" or "http", as the browser sees the view
};

// Origin, when given and not null, must be scheme://host (the default port may be left out
// on either side); Sec-Fetch-Site, when given, must be same-origin or none. The view's pages
// send no referrer, and a browser then posts them with Origin: null.
bool same_origin_post(const PostSource& source);

// The scheme the browser used: the view's own, or, from the trusted proxy, its
// X-Forwarded-Proto when that is http or https.
std::string seen_scheme(bool tls, bool from_trusted_proxy,
                        const std::optional<std::string>& forwarded_proto);
