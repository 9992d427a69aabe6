#pragma once
#include <string>
#include <string_view>
#include <variant>

#include "common/secret_wipe.h"

// The fields a browser posts. Role and password come from an
// application/x-www-form-urlencoded body only: in a query string they would land in every
// proxy's access log.

struct SignInForm {
  std::string role;
  std::string password;
  std::string form_token;
  // Wherever a copy ends, however the sign-in went, its password is overwritten.
  ~SignInForm() { wipe_secret(password); }
};

// What the view answers to a sign-in it cannot read, and why (with no field's value).
struct FormRefusal {
  int status;
  std::string why;
};

// POST /sign-in's fields; refused when the request has a query string, the body is not a
// form, or role or password is missing or empty.
std::variant<SignInForm, FormRefusal> read_sign_in_form(std::string_view content_type,
                                                        std::string_view body,
                                                        std::string_view query);
