#include "site/site_status.h"

namespace {

// 1234567 -> "1,234,567".
std::string grouped(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left, this one included, are a multiple of three: in
    // 1234567 at i = 1 (6 left) and i = 4 (3 left). i > 0 keeps 123456 from starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string counted(std::size_t number, const char* one, const char* many) {
  return grouped(number) + " " + (number == 1 ? one : many);
}

}  // namespace

std::string site_status_text(const SiteStatus& status) {
  std::string text = "Site: ";
  const std::string records = counted(status.waiting, "record", "records");
  const std::string updates = counted(status.updates, "identity update", "identity updates");
  const bool one = status.waiting + status.updates == 1;
  if (status.waiting != 0 && status.updates != 0)
    text += records + " and " + updates;
  else if (status.waiting != 0)
    text += records;
  else if (status.updates != 0)
    text += updates;
  if (status.waiting != 0 || status.updates != 0)
    text += one ? " waits to be sent" : " wait to be sent";
  if (status.passed_over != 0)
    text += std::string(text.size() > 6 ? "; " : "") +
            counted(status.passed_over, "record", "records") +
            " passed over (refused by the site server)";
  if (text.size() == 6) {
    if (status.checked && status.problem.empty())
      text += "all records sent";
    else if (status.problem.empty())
      text += "the site's copy is being compared";
    else
      text += "the site's copy is not compared yet";
  }
  if (!status.problem.empty()) text += " — " + status.problem;
  for (const std::string& warning : status.warnings) text += " — " + warning;
  return text;
}
