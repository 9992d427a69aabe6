#include "site/site_conf.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <iterator>

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

SiteConf invalid(std::string problem) {
  return {SiteConf::State::Invalid, {}, std::move(problem)};
}

}  // namespace

SiteConf parse_site_conf(std::string_view text) {
  std::optional<std::string> conninfo;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    const std::string where = "line " + std::to_string(line_number);
    if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "conninfo")
      return invalid(where + " is not \"conninfo = <connection string>\"");
    if (conninfo) return invalid(where + " sets conninfo a second time");
    conninfo = std::string(trimmed(line.substr(equals + 1)));
    if (conninfo->empty()) return invalid(where + ": the connection string is empty");
  }
  if (!conninfo) return invalid("it sets no conninfo");
  return {SiteConf::State::Valid, *conninfo, {}};
}

SiteConf read_site_conf(const std::string& path) {
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return {};
  if (std::filesystem::is_directory(path, ignored)) return invalid("it is a folder, not a file");
  std::ifstream file(path, std::ios::binary);
  if (!file) return invalid("cannot read it: " + std::string(std::strerror(errno)));
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return invalid("cannot read it");
  return parse_site_conf(text);
}

std::string without_password(std::string_view text) {
  static const std::regex pair(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'?|[^\s]*))",
                               std::regex::icase);
  static const std::regex uri(R"((postgres(?:ql)?://[^:/@\s]*:)[^@\s]*@)", std::regex::icase);
  std::string result = std::regex_replace(std::string(text), pair, "$1***");
  return std::regex_replace(result, uri, "$1***@");
}
