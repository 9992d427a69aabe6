#pragma once
#include <string>

// The station file's installation identity: 32 random hex digits in <database>.installation
// beside it, made the first time a site needs it. The site lets one installation forward as
// each door's login, so a second station file under the same login is seen and refused.
// Failures are thrown as StoreError with the system's words.
std::string installation_identity(const std::string& database);
// Gives the file a new identity (a copy of this file forwards under the old one); returns it.
std::string new_installation_identity(const std::string& database);
std::string installation_identity_path(const std::string& database);
