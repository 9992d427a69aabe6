#pragma once
#include <mutex>
#include <set>
#include <string>

// Role names for the log. Someone may type a password into the role field, and the view
// cannot ask the database whether a role exists before a sign-in succeeds, so a name is
// logged only once it has signed in successfully in this process; until then it is "an
// unknown role". Thread-safe.
class KnownRoles {
 public:
  void signed_in(const std::string& role);
  // `role "NAME"` for a known role, else "an unknown role".
  std::string named(const std::string& role) const;
  // text with the quoted name "role" left out unless the role is known (the server's
  // messages quote the user name).
  std::string unnamed(std::string text, const std::string& role) const;

 private:
  bool known(const std::string& role) const;
  mutable std::mutex mutex_;
  std::set<std::string> roles_;
};
