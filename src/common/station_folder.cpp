#include "common/station_folder.h"

std::optional<std::string> station_working_folder(const char* xdg_data_home, const char* home) {
  // As the XDG base directories say: a value that is not an absolute path is ignored.
  if (xdg_data_home != nullptr && xdg_data_home[0] == '/')
    return std::string(xdg_data_home) + "/meridal-station";
  if (home != nullptr && home[0] != '\0')
    return std::string(home) + "/.local/share/meridal-station";
  return std::nullopt;
}
