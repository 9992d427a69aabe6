#include "site_view/acknowledge_form.h"

#include <cstdint>
#include <string_view>

#include "site_view/pages.h"

namespace {

constexpr std::size_t kLongestOccurrence = 9;  // digits: within an integer

std::string field(const std::map<std::string, std::string>& fields, const char* name) {
  const auto found = fields.find(name);
  return found == fields.end() ? std::string() : found->second;
}

// The number of characters of UTF-8 text, or nothing when it is not UTF-8.
std::optional<std::size_t> characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return std::nullopt;
    std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and points past U+10FFFF are no UTF-8.
    static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
      return std::nullopt;
    i += length;
  }
  return count;
}

bool fit_note(const std::string& note) {
  for (const char c : note)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F)
      return false;
  const auto length = characters(note);
  return length && *length <= kLongestNote;
}

}  // namespace

std::optional<AcknowledgeForm> read_acknowledge_form(
    const std::map<std::string, std::string>& fields) {
  AcknowledgeForm form{{field(fields, "station"), field(fields, "date"), field(fields, "time"),
                        field(fields, "temp"), 0},
                       field(fields, "note")};
  const std::string occurrence = field(fields, "occurrence");
  if (form.reading.station.empty() || form.reading.date.empty() || form.reading.time.empty() ||
      form.reading.temp.empty() || occurrence.empty() || occurrence.size() > kLongestOccurrence ||
      occurrence.find_first_not_of("0123456789") != std::string::npos || !fit_note(form.note) ||
      record_date_of(picked_date_of(form.reading.date)) != form.reading.date)
    return std::nullopt;
  form.reading.occurrence = std::stoi(occurrence);
  return form;
}
