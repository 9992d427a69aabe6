#pragma once
#include <string.h>

#include <string>

// Overwrites a secret's bytes so that they do not linger in freed memory. explicit_bzero,
// since a plain fill just before the memory is freed may be dropped as a dead store.
inline void wipe_secret(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}
