#pragma once
#include <string>
#include <string_view>

// Text from the records put into a page: escaped for where it goes, so what an operator
// typed always shows as text.

// For HTML text and quoted attribute values (pages take it through Html::text): & < > " ' as
// character references, and each control character but tab, line feed and carriage return as
// U+FFFD.
std::string html_escaped(std::string_view text);
// A JSON string with its quotes; < > & and the line separators as \u escapes as well, so
// it is safe inside a page too.
std::string json_string(std::string_view text);
// For a query parameter value: everything but letters, digits and -._~ as %XX.
std::string url_encoded(std::string_view text);
