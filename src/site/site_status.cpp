#include "site/site_status.h"

namespace {

// 1234567 -> "1,234,567".
std::string grouped(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace

std::string site_status_text(const SiteStatus& status) {
  std::string text = "Site: ";
  if (status.waiting == 0)
    text += "all records sent";
  else
    text += grouped(status.waiting) + (status.waiting == 1 ? " record waits" : " records wait") +
            " to be sent";
  if (!status.problem.empty()) text += " — " + status.problem;
  return text;
}
