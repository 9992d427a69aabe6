#pragma once
#include <cstddef>
#include <string>

// The site forwarder's state as the History window shows it in one line.
struct SiteStatus {
  std::size_t waiting = 0;  // records not yet at the site
  std::string problem;      // what stops sending, in words; empty while all goes well
  bool operator==(const SiteStatus&) const = default;
};

// "Site: all records sent", "Site: 1,234 records wait to be sent", with " — <problem>" when
// something is wrong.
std::string site_status_text(const SiteStatus& status);
