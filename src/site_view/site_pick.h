#pragma once
#include <string>
#include <utility>
#include <vector>

#include "site_view/html.h"

// Which sites a page may show and which one it shows: a head office holds the records of
// many sites, a site only its own. An empty pick is every site.

struct SitePick {
  std::vector<std::string> sites;  // the sites known, by name
  std::string picked;              // empty: all sites
  // The page the picker reloads, and its other query parameters (decoded), kept.
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> kept;
};

// Whether pages show the picker and label doors with their site: more than one site known.
bool many_sites(const SitePick& pick);
// "site=NAME&amp;" for a link's query when a site is picked, else nothing.
Html site_query(const SitePick& pick);
// A hidden field carrying the picked site in a form, else nothing.
Html site_field(const SitePick& pick);
// The picker: "All sites" and each site, the picked one selected; nothing at one site.
Html site_picker_html(const SitePick& pick);
