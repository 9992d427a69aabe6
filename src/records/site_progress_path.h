#pragma once
#include <string>

// The site forwarder's progress file beside the records file: database + ".site".
inline std::string site_progress_path(const std::string& database) { return database + ".site"; }
