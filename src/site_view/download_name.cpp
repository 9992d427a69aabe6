#include "site_view/download_name.h"

#include <algorithm>
#include <cstring>

#include "site_view/web_text.h"

namespace {

std::string file_safe(const std::string& text) {
  std::string safe;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unsafe =
        byte < 0x21 || byte == 0x7F || std::strchr("/\\:*?\"<>|%;,'`", c) != nullptr;
    safe += unsafe ? '_' : c;
  }
  return safe;
}

std::string underscored(std::string date) {
  std::replace(date.begin(), date.end(), '-', '_');
  return date;
}

}  // namespace

std::string download_file_name(const std::string& site, const std::string& door,
                               const DateRange& range, const std::string& extension) {
  std::string name = file_safe(site) + "_" + (door.empty() ? "all_doors" : file_safe(door)) + "_" +
                     underscored(range.first());
  if (range.days.size() > 1) name += "_to_" + underscored(range.last());
  if (name.front() == '.') name.front() = '_';
  return name + "." + extension;
}

std::string attachment_disposition(const std::string& file_name) {
  std::string plain;
  for (const char c : file_name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80)
      plain += c;
    else if ((byte & 0xC0) != 0x80)
      plain += '_';  // one '_' a character, not a byte
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + url_encoded(file_name);
}
