#include "site_view/known_roles.h"

#include "site_view/view_log.h"

void KnownRoles::signed_in(const std::string& role) {
  const std::lock_guard lock(mutex_);
  roles_.insert(role);
}

bool KnownRoles::known(const std::string& role) const {
  const std::lock_guard lock(mutex_);
  return roles_.count(role) > 0;
}

std::string KnownRoles::named(const std::string& role) const {
  return known(role) ? "role \"" + printable(role) + "\"" : "an unknown role";
}

std::string KnownRoles::unnamed(std::string text, const std::string& role) const {
  if (known(role)) return text;
  const std::string quoted = "\"" + role + "\"";
  const std::string instead = "(an unknown role)";
  for (auto at = text.find(quoted); at != std::string::npos;
       at = text.find(quoted, at + instead.size()))
    text.replace(at, quoted.size(), instead);
  return text;
}
