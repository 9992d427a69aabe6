#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// site.conf: the one switch for a site server. One setting, "conninfo = <libpq connection
// string>"; blank lines and lines starting with # are allowed around it.

inline constexpr const char* kSiteConfFile = "site.conf";

// A settings file of "key = value" lines, each key at most once; blank lines and lines
// starting with # are allowed anywhere. Shared by site.conf and the site view's view.conf.
struct ConfFile {
  enum class State { Absent, Invalid, Valid };
  State state = State::Absent;
  std::map<std::string, std::string> values;  // when Valid: the keys that are set
  std::string problem;                        // when Invalid: what is wrong, in words
};

// The settings of the text, or what is wrong with it: an unknown key, a key set twice or to
// nothing, or one of required missing.
ConfFile parse_conf(std::string_view text, const std::vector<std::string>& keys,
                    const std::vector<std::string>& required);
// Reads the file at path; Absent when nothing has that name.
ConfFile read_conf(const std::string& path, const std::vector<std::string>& keys,
                   const std::vector<std::string>& required);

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
