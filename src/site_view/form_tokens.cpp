#include "site_view/form_tokens.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

#include "site_view/sessions.h"

FormTokens::FormTokens() : key_(random_token()) {}

std::string FormTokens::mac(std::string_view purpose, std::string_view value) const {
  // The purpose first, so a sign-in field never passes as a sign-out one.
  const std::string message = std::string(purpose) + '\0' + std::string(value);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
            &length))
    throw std::runtime_error("HMAC-SHA-256 failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool FormTokens::matches(std::string_view purpose, std::string_view value,
                         std::string_view field) const {
  if (value.empty()) return false;
  const std::string wanted = mac(purpose, value);
  return field.size() == wanted.size() &&
         CRYPTO_memcmp(field.data(), wanted.data(), wanted.size()) == 0;
}

std::string FormTokens::sign_in_token(std::string_view form_cookie) const {
  return mac("sign-in", form_cookie);
}

bool FormTokens::sign_in_matches(std::string_view form_cookie, std::string_view field) const {
  return matches("sign-in", form_cookie, field);
}

std::string FormTokens::sign_out_token(std::string_view session_token) const {
  return mac("sign-out", session_token);
}

bool FormTokens::sign_out_matches(std::string_view session_token, std::string_view field) const {
  return matches("sign-out", session_token, field);
}
