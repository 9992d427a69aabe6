#include "site_view/sign_in_form.h"

#include <cctype>

#include "site_view/form_tokens.h"
#include "site_view/url_query.h"

namespace {

bool is_form_type(std::string_view content_type) {
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  std::string plain;
  for (const char c : type)
    if (c != ' ' && c != '\t')
      plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return plain == "application/x-www-form-urlencoded";
}

}  // namespace

std::variant<SignInForm, FormRefusal> read_sign_in_form(std::string_view content_type,
                                                        std::string_view body,
                                                        std::string_view query) {
  if (!query.empty())
    return FormRefusal{400, "it had a query string; the role and password go in the form's body"};
  if (!is_form_type(content_type))
    return FormRefusal{400, "its body was not an application/x-www-form-urlencoded form"};
  auto fields = form_fields(body);
  if (!fields) return FormRefusal{400, "its form could not be read"};
  // Copied, then overwritten: a short string moved away leaves its bytes behind.
  SignInForm form{(*fields)["role"], (*fields)["password"], (*fields)[kFormTokenField]};
  for (auto& [name, value] : *fields) wipe_secret(value);
  if (form.role.empty() || form.password.empty())
    return FormRefusal{400, "it gave no role or no password"};
  return form;
}
