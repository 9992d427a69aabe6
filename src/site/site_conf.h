#pragma once
#include <optional>
#include <string>
#include <string_view>

// site.conf: the one switch for a site server. One setting, "conninfo = <libpq connection
// string>"; blank lines and lines starting with # are allowed around it.

inline constexpr const char* kSiteConfFile = "site.conf";

struct SiteConf {
  enum class State { Absent, Invalid, Valid };
  State state = State::Absent;
  std::string conninfo;  // when Valid
  std::string problem;   // when Invalid: what is wrong, in words
};

// The conninfo of the text, or what is wrong with it.
SiteConf parse_site_conf(std::string_view text);
// Reads the file at path; Absent when nothing has that name.
SiteConf read_site_conf(const std::string& path);

// The text with every password in it replaced by "***": "password=..." pairs, quoted or
// not, and the user:password@ part of a URI. For texts that go to the log or the screen.
std::string without_password(std::string_view text);
