#include "site_view/connect_outage.h"

#include <array>
#include <string_view>

namespace {

// libpq's own words when no server answered, and the server's when it took no sign-in.
constexpr std::array<std::string_view, 14> kOutages = {
    "Connection refused",
    "timeout expired",
    "could not translate host name",
    "No such file or directory",  // no server's socket
    "Network is unreachable",
    "No route to host",
    "server closed the connection unexpectedly",
    "the database system is",  // starting up, shutting down, in recovery
    "too many clients already",
    "remaining connection slots are reserved",
    "too many connections for",
    "could not connect: the station is stopping",
    "did not ask for the password",
    "\" does not exist",  // the database in conninfo
};

}  // namespace

bool is_outage(const std::string& connect_error, const std::string& role) {
  std::string text = connect_error;
  if (!role.empty())
    for (auto at = text.find(role); at != std::string::npos; at = text.find(role, at))
      text.erase(at, role.size());
  if (text.find("authentication failed") != std::string::npos) return false;
  for (const std::string_view outage : kOutages)
    if (text.find(outage) != std::string::npos) return true;
  return false;
}
