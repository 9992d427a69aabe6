#include "site_view/host_time_zone.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view kZoneFolder = "zoneinfo/";

// "…/zoneinfo/Europe/Berlin" as "Europe/Berlin"; any other path whole.
std::string zone_of_path(const std::string& path) {
  const std::size_t at = path.rfind(kZoneFolder);
  return at == std::string::npos ? path : path.substr(at + kZoneFolder.size());
}

std::string zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz)
    return zone_of_path(tz[0] == ':' ? tz + 1 : tz);
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
  return error ? std::string() : zone_of_path(target.string());
}

}  // namespace

std::string host_time_zone_text(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  char offset[8], abbreviation[16];
  if (std::strftime(offset, sizeof offset, "%z", &local) != 5) offset[0] = '\0';
  if (std::strftime(abbreviation, sizeof abbreviation, "%Z", &local) == 0) abbreviation[0] = '\0';
  std::string name = zone_name();
  if (name.empty()) name = abbreviation;
  const std::string utc = offset[0]
                              ? std::string("UTC") + std::string(offset, 3) + ":" + (offset + 3)
                              : std::string("UTC offset unknown");
  return name + " (" + utc + ")";
}
