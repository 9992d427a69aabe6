#pragma once
#include <optional>
#include <string>
#include <string_view>

// The site view's stylesheet and script, built into the program from src/site_view/assets.
struct ViewAsset {
  std::string_view text;
  const char* type;
};
std::optional<ViewAsset> view_asset(const std::string& name);
