#include "site_view/view_conf.h"

#include <arpa/inet.h>

#include <charconv>

#include "site/pg_connection.h"
#include "site/site_conf.h"
#include "site_view/client_address.h"

namespace {

const std::vector<std::string> kKeys = {"listen", "tls_certificate", "tls_key", "conninfo",
                                        "trusted_proxy"};
const std::vector<std::string> kRequired = {"listen", "conninfo"};

std::variant<ViewConf, std::string> checked(const ConfFile& file) {
  if (file.state == ConfFile::State::Absent) return std::string("the file does not exist");
  if (file.state == ConfFile::State::Invalid) return file.problem;
  const auto value = [&](const char* key) {
    const auto found = file.values.find(key);
    return found == file.values.end() ? std::string() : found->second;
  };
  ViewConf conf;
  const std::string listen = value("listen");
  const auto colon = listen.rfind(':');
  if (colon == std::string::npos) return "listen is not ADDRESS:PORT: " + listen;
  conf.host = listen.substr(0, colon);
  if (conf.host.size() > 2 && conf.host.front() == '[' && conf.host.back() == ']')
    conf.host = conf.host.substr(1, conf.host.size() - 2);
  const std::string port = listen.substr(colon + 1);
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), conf.port);
  if (conf.host.empty() || error != std::errc() || end != port.data() + port.size() ||
      conf.port < 1 || conf.port > 65535)
    return "listen is not ADDRESS:PORT with a port from 1 to 65535: " + listen;
  conf.tls_certificate = value("tls_certificate");
  conf.tls_key = value("tls_key");
  if (conf.tls_certificate.empty() != conf.tls_key.empty())
    return std::string("tls_certificate and tls_key go together");
  if (!conf.tls() && !is_loopback(conf.host))
    return "listening on " + conf.host +
           " needs tls_certificate and tls_key; plain HTTP is for loopback only";
  conf.conninfo = value("conninfo");
  if (const auto problem = conninfo_problem(conf.conninfo)) return *problem;
  if (conninfo_sets(conf.conninfo, "user"))
    return std::string("the connection string names a user; people sign in with their own role");
  conf.trusted_proxy = value("trusted_proxy");
  if (!conf.trusted_proxy.empty() && !is_ip_address(conf.trusted_proxy))
    return "trusted_proxy is not an IP address: " + conf.trusted_proxy;
  return conf;
}

}  // namespace

std::variant<ViewConf, std::string> parse_view_conf(const std::string& text) {
  return checked(parse_conf(text, kKeys, kRequired));
}

std::variant<ViewConf, std::string> read_view_conf(const std::string& path) {
  return checked(read_conf(path, kKeys, kRequired));
}

bool is_loopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}
