#pragma once
#include <memory>
#include <string>

#include "site/site_forwarder.h"

// The site at start-up: site.conf decides whether there is one.
struct SiteStart {
  std::unique_ptr<SiteForwarder> forwarder;  // running; none without a site
  std::string problem;                       // a site.conf that cannot be used, in words
};

// Reads conf_path; when it names a site, starts forwarding database's records there. An
// unusable file is logged and told in problem, and there is no site. Never waits for the
// server.
SiteStart start_site_forwarding(const std::string& database, const std::string& conf_path,
                                SiteStatusSink sink);
