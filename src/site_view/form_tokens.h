#pragma once
#include <string>
#include <string_view>

// The tokens that tie a POST to a page the view gave out, against login CSRF. The sign-in
// page sets a random cookie and carries an HMAC of it in a hidden field; a sign-out form
// carries an HMAC of its session's token. The key is random and lives as long as the
// process, so a restart makes old pages sign in anew. Thread-safe (read-only after making).

inline constexpr const char* kFormTokenField = "form_token";

class FormTokens {
 public:
  // A fresh key from the kernel's random source; throws std::system_error when it fails.
  FormTokens();

  // The hidden field for a sign-in page whose cookie holds form_cookie.
  std::string sign_in_token(std::string_view form_cookie) const;
  bool sign_in_matches(std::string_view form_cookie, std::string_view field) const;
  // The hidden field of a sign-out form for the session with this token.
  std::string sign_out_token(std::string_view session_token) const;
  bool sign_out_matches(std::string_view session_token, std::string_view field) const;

 private:
  std::string mac(std::string_view purpose, std::string_view value) const;
  bool matches(std::string_view purpose, std::string_view value, std::string_view field) const;
  std::string key_;
};
