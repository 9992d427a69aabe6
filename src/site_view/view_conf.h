#pragma once
#include <string>
#include <variant>

// view.conf, the site view's settings, in site.conf's "key = value" form:
//   listen = ADDRESS:PORT          ([::1]:8443 for IPv6)
//   tls_certificate = PATH, tls_key = PATH   (both or neither)
//   conninfo = libpq string without user or password; people sign in with their own role.
//   trusted_proxy = ADDRESS        (optional) the reverse proxy whose X-Forwarded-For is believed

inline constexpr const char* kViewConfFile = "/etc/meridal-site/view.conf";

struct ViewConf {
  std::string host;
  int port = 0;
  std::string tls_certificate;  // empty: plain HTTP, on loopback only
  std::string tls_key;
  std::string conninfo;
  std::string trusted_proxy;  // empty: none
  bool tls() const { return !tls_certificate.empty(); }
};

// The settings, or what is wrong with them in words.
std::variant<ViewConf, std::string> parse_view_conf(const std::string& text);
std::variant<ViewConf, std::string> read_view_conf(const std::string& path);

// Whether host names this machine only: 127.0.0.0/8, ::1 or localhost.
bool is_loopback(const std::string& host);
