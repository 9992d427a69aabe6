#pragma once
#include <optional>
#include <string>

#include "site_view/server/view_assets.h"

// The Today page's HIGH alert: its script and its sound, built into the program from
// src/site_view/assets (the sound made by scripts/make_alert_sound.py).
std::optional<ViewAsset> high_asset(const std::string& name);
