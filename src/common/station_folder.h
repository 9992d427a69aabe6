#pragma once
#include <optional>
#include <string>

// The station's working folder as its launcher makes it: $XDG_DATA_HOME/meridal-station when
// XDG_DATA_HOME is an absolute path, else $HOME/.local/share/meridal-station; nothing when
// neither is usable. Takes the two variables' values (null when unset).
std::optional<std::string> station_working_folder(const char* xdg_data_home, const char* home);
