#pragma once
#include <cstddef>
#include <string>
#include <vector>

// The site forwarder's state as the History window shows it in one line.
struct SiteStatus {
  std::size_t waiting = 0;            // records not yet at the site
  std::size_t updates = 0;            // identity updates not yet at the site
  std::size_t passed_over = 0;        // records the site refused, tried again at every check
  bool checked = false;               // the last comparison with the site's copy matched
  std::string problem;                // what stops sending, in words; empty while all goes well
  std::vector<std::string> warnings;  // what is wrong without stopping the rest
  bool operator==(const SiteStatus&) const = default;
};

// "Site: all records sent" only when the last comparison matched and nothing waits; else
// "Site: 1,234 records wait to be sent", "Site: 2 identity updates wait to be sent", "Site: 3
// records and 1 identity update wait to be sent", "; 1 record passed over (refused by the
// site server)", or "Site: the site's copy is being compared" (" … not compared yet" with a
// problem); then " — <problem>" when something stops sending and " — <warning>" for each
// warning.
std::string site_status_text(const SiteStatus& status);
