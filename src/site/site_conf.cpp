#include "site/site_conf.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "common/whole_file.h"

namespace {

// The \r matters because lines are split at \n alone and files are opened in binary, so files with
// CRLF endings still parse. The result is a view into the caller's text.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

ConfFile invalid(std::string problem) { return {ConfFile::State::Invalid, {}, std::move(problem)}; }

std::string key_list(const std::vector<std::string>& keys) {
  std::string list;
  for (const std::string& key : keys) list += (list.empty() ? "" : ", ") + key;
  return list;
}

SiteConf site_conf_of(const ConfFile& conf) {
  switch (conf.state) {
    case ConfFile::State::Absent:
      return {};
    case ConfFile::State::Invalid:
      return {SiteConf::State::Invalid, {}, conf.problem};
    case ConfFile::State::Valid:
      break;
  }
  return {SiteConf::State::Valid, conf.values.at("conninfo"), {}};
}

const std::vector<std::string> kSiteKeys = {"conninfo"};

}  // namespace

ConfFile parse_conf(std::string_view text, const std::vector<std::string>& keys,
                    const std::vector<std::string>& required) {
  ConfFile conf{ConfFile::State::Valid, {}, {}};
  std::size_t line_number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_number;
    if (line.empty() || line.front() == '#') continue;
    const auto equals = line.find('=');
    const std::string where = "line " + std::to_string(line_number);
    const std::string key(trimmed(line.substr(0, std::min(equals, line.size()))));
    if (equals == std::string_view::npos ||
        std::find(keys.begin(), keys.end(), key) == keys.end()) {
      if (keys.size() == 1)
        return invalid(where + " is not \"" + keys.front() + " = <connection string>\"");
      return invalid(where + " is not \"key = value\" with a key of " + key_list(keys));
    }
    if (conf.values.count(key)) return invalid(where + " sets " + key + " a second time");
    const std::string value(trimmed(line.substr(equals + 1)));
    if (value.empty()) return invalid(where + ": the value of " + key + " is empty");
    conf.values[key] = value;
  }
  for (const std::string& key : required)
    if (!conf.values.count(key)) return invalid("it sets no " + key);
  return conf;
}

ConfFile read_conf(const std::string& path, const std::vector<std::string>& keys,
                   const std::vector<std::string>& required) {
  std::error_code ignored;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) return {};
  if (std::filesystem::is_directory(path, ignored)) return invalid("it is a folder, not a file");
  try {
    return parse_conf(read_whole_file(path), keys, required);
  } catch (const FileReadError& error) {
    return invalid("cannot read it: " + std::string(error.what()));
  }
}

SiteConf parse_site_conf(std::string_view text) {
  return site_conf_of(parse_conf(text, kSiteKeys, kSiteKeys));
}

SiteConf read_site_conf(const std::string& path) {
  return site_conf_of(read_conf(path, kSiteKeys, kSiteKeys));
}

std::string without_password(std::string_view text) {
  // A quoted value runs to its closing quote, or to the end of the text if that is cut off; an
  // unquoted one runs to the next blank. "password = 'a b' host=db" becomes "password = ***
  // host=db".
  static const std::regex pair(R"((password\s*=\s*)('(?:[^'\\]|\\.)*'?|[^\s]*))",
                               std::regex::icase);
  static const std::regex uri(R"((postgres(?:ql)?://[^:/@\s]*:)[^@\s]*@)", std::regex::icase);
  std::string result = std::regex_replace(std::string(text), pair, "$1***");
  return std::regex_replace(result, uri, "$1***@");
}
