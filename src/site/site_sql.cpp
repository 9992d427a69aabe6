#include "site/site_sql.h"

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when none starts there (an
// overlong form, a surrogate, a code point above U+10FFFF, a cut sequence, or NUL).
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first == 0) return 0;
  if (first < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 only code points out of
  // range.
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    // E0 80 80 fails here as overlong, and ED A0 80 fails on the next line as a surrogate.
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must precede the reads below, which would otherwise run past the end of a cut sequence.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) return 0;
  return length;
}

bool is_plain_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

}  // namespace

// Valid text is returned as it is, backslashes included. Otherwise backslashes are doubled to tell
// them from the added \x codes: the bytes 61 FF 5C become a\xFF\\.
std::string site_text(std::string_view text) {
  if (is_plain_utf8(text)) return std::string(text);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = utf8_length(text, at);
    if (length == 0) {
      const auto byte = static_cast<unsigned char>(text[at]);
      shown += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
      ++at;
    } else if (text[at] == '\\') {
      shown += "\\\\";
      ++at;
    } else {
      shown.append(text.substr(at, length));
      at += length;
    }
  }
  return shown;
}

std::string text_array(const std::vector<std::string>& texts) {
  std::string array = "{";
  for (const std::string& text : texts) {
    if (array.size() > 1) array += ',';
    array += '"';
    for (const char ch : site_text(text)) {
      if (ch == '"' || ch == '\\') array += '\\';
      array += ch;
    }
    array += '"';
  }
  return array + "}";
}

std::string number_array(const std::vector<std::optional<std::int64_t>>& numbers) {
  std::string array = "{";
  for (const std::optional<std::int64_t>& number : numbers) {
    if (array.size() > 1) array += ',';
    array += number ? std::to_string(*number) : "NULL";
  }
  return array + "}";
}

std::string begin_transaction(std::chrono::milliseconds statement_timeout,
                              std::chrono::milliseconds lock_timeout) {
  return "BEGIN; SET LOCAL statement_timeout = " + std::to_string(statement_timeout.count()) +
         "; SET LOCAL lock_timeout = " + std::to_string(lock_timeout.count()) +
         "; SET LOCAL synchronous_commit TO off";
}
