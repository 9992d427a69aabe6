#include "site_view/site_name.h"

#include <unistd.h>

#include <array>

std::string site_name() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return "(host name unknown)";
  return name.data();
}
