#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The site forwarder's state as the History window shows it in one line.
struct SiteStatus {
  std::size_t waiting = 0;            // records not yet at the site
  std::size_t updates = 0;            // identity updates not yet at the site
  std::string problem;                // what stops sending, in words; empty while all goes well
  std::vector<std::string> warnings;  // what is wrong without stopping the rest
  bool operator==(const SiteStatus&) const = default;
};

// "Site: all records sent", "Site: 1,234 records wait to be sent", "Site: 2 identity updates
// wait to be sent", "Site: 3 records and 1 identity update wait to be sent", with
// " — <problem>" when something stops sending and " — <warning>" for each warning.
std::string site_status_text(const SiteStatus& status);
