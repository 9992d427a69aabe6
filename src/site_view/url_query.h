#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A request target's path and its query, and a form body: the name=value pairs of
// application/x-www-form-urlencoded text, decoded (%XX and '+'). The first of repeated
// names wins.

struct RequestTarget {
  std::string path;
  std::map<std::string, std::string> query;
};

// Nothing when a %XX escape is broken.
std::optional<std::map<std::string, std::string>> form_fields(std::string_view text);
// Nothing when the path or the query is broken.
std::optional<RequestTarget> request_target(std::string_view target);
