#include "site_view/request_origin.h"

#include <cctype>

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// host[:port] in lower case, without the scheme's default port.
std::string plain_host(std::string host, const std::string& scheme) {
  host = lower(std::move(host));
  const std::string default_port = scheme == "https" ? ":443" : ":80";
  if (host.size() > default_port.size() &&
      host.compare(host.size() - default_port.size(), default_port.size(), default_port) == 0)
    host.erase(host.size() - default_port.size());
  return host;
}

}  // namespace

bool same_origin_post(const PostSource& source) {
  if (source.sec_fetch_site) {
    const std::string site = lower(*source.sec_fetch_site);
    if (site != "same-origin" && site != "none") return false;
  }
  // A page whose Referrer-Policy is no-referrer posts its forms with Origin: null, so null
  // leaves the verdict to Sec-Fetch-Site and the token.
  if (!source.origin || *source.origin == "null") return true;
  if (source.host.empty()) return false;
  const std::string prefix = source.scheme + "://";
  const std::string origin = lower(*source.origin);
  if (origin.rfind(prefix, 0) != 0) return false;
  return plain_host(origin.substr(prefix.size()), source.scheme) ==
         plain_host(source.host, source.scheme);
}

std::string seen_scheme(bool tls, bool from_trusted_proxy,
                        const std::optional<std::string>& forwarded_proto) {
  if (from_trusted_proxy && forwarded_proto) {
    const std::string proto = lower(*forwarded_proto);
    if (proto == "https" || proto == "http") return proto;
  }
  return tls ? "https" : "http";
}
