#include "site_view/sign_in_form.h"

#include <cctype>

#include "site_view/form_tokens.h"

namespace {

std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] != '%') {
      out += text[i];
    } else {
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        return std::nullopt;
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
  }
  return out;
}

bool is_form_type(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  std::string plain;
  for (const char c : type)
    if (c != ' ' && c != '\t') plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return plain == "application/x-www-form-urlencoded";
}

}  // namespace

std::optional<std::map<std::string, std::string>> form_fields(std::string_view body) {
  std::map<std::string, std::string> fields;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = std::min(body.find('&', at), body.size());
    const std::string_view pair = body.substr(at, end - at);
    at = end + 1;
    if (pair.empty()) continue;
    const std::size_t equals = pair.find('=');
    const auto name = decoded(pair.substr(0, equals));
    const auto value = decoded(equals == std::string_view::npos ? "" : pair.substr(equals + 1));
    if (!name || !value || !fields.emplace(*name, *value).second) return std::nullopt;
  }
  return fields;
}

std::variant<SignInForm, FormRefusal> read_sign_in_form(std::string_view content_type,
                                                        std::string_view body,
                                                        std::string_view query) {
  if (!query.empty())
    return FormRefusal{400, "it had a query string; the role and password go in the form's body"};
  if (!is_form_type(content_type))
    return FormRefusal{400, "its body was not an application/x-www-form-urlencoded form"};
  auto fields = form_fields(body);
  if (!fields) return FormRefusal{400, "its form could not be read"};
  SignInForm form{std::move((*fields)["role"]), std::move((*fields)["password"]),
                  std::move((*fields)[kFormTokenField])};
  if (form.role.empty() || form.password.empty())
    return FormRefusal{400, "it gave no role or no password"};
  return form;
}
