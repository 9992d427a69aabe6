#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A request target's path and its query, and a form body: the name=value pairs of
// application/x-www-form-urlencoded text, decoded (%XX and '+'). A name given twice makes
// the text unreadable: which one the sender meant is a guess.

struct RequestTarget {
  std::string path;
  std::map<std::string, std::string> query;
  std::string query_text;  // as sent
};

// Nothing when a %XX escape is broken or a name comes twice.
std::optional<std::map<std::string, std::string>> form_fields(std::string_view text);
// Nothing when the path or the query is broken.
std::optional<RequestTarget> request_target(std::string_view target);
// A field's value, or empty when the form has none of that name.
std::string field_value(const std::map<std::string, std::string>& fields, const std::string& name);
// Whether the text holds a control character (below U+0020, or DEL).
bool has_control_character(std::string_view text);
