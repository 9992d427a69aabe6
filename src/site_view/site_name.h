#pragma once
#include <string>

// The site as a printed page names it: the view host's name.
std::string site_name();
