#include "device_link/protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace protocol {
namespace {

constexpr std::uint8_t kHeader0 = 0x55;
constexpr std::uint8_t kHeader1 = 0xAA;
constexpr std::string_view kNetworksFound = "networks found";

// Goes through an unsigned type because char may be signed, and 0xAA would then compare as a
// negative number.
std::uint8_t byte_at(std::string_view bytes, std::size_t index) {
  return static_cast<std::uint8_t>(bytes[index]);
}

// The size test comes first because substr throws when the offset lies past the end; a line too
// short is simply no match.
bool bytes_at(std::string_view line, std::size_t offset, std::string_view word) {
  return line.size() >= offset + word.size() && line.substr(offset, word.size()) == word;
}

// A token equal to a plain word is never the last one: the last token carries the line end.
bool token_is(const std::vector<std::string_view>& line_tokens, std::size_t k,
              std::string_view word) {
  return k + 1 < line_tokens.size() && line_tokens[k] == word;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t count_digits(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && is_digit(text[end])) ++end;
  return end - from;
}

// Shape of a text in ordinary floating-point notation, enough to tell an overflow from an
// underflow when the value does not fit a double.
struct DecimalShape {
  bool negative = false;
  bool above_one = false;  // the magnitude's decimal order is positive
};

std::optional<DecimalShape> decimal_shape(std::string_view text) {
  DecimalShape shape;
  std::size_t pos = 0;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    shape.negative = text[pos] == '-';
    ++pos;
  }
  const std::size_t int_begin = pos;
  const std::size_t int_digits = count_digits(text, pos);
  pos += int_digits;
  std::size_t frac_begin = pos;
  std::size_t frac_digits = 0;
  if (pos < text.size() && text[pos] == '.') {
    frac_begin = pos + 1;
    frac_digits = count_digits(text, frac_begin);
    pos = frac_begin + frac_digits;
  }
  if (int_digits + frac_digits == 0) return std::nullopt;

  long long exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    const std::size_t exponent_digits = count_digits(text, pos);
    if (exponent_digits == 0) return std::nullopt;
    constexpr long long kSaturated = 1'000'000'000;
    for (std::size_t i = pos; i < pos + exponent_digits; ++i) {
      exponent = std::min(kSaturated, exponent * 10 + (text[i] - '0'));
    }
    if (exponent_negative) exponent = -exponent;
    pos += exponent_digits;
  }
  if (pos != text.size()) return std::nullopt;

  // Decimal order of the first significant digit (1 for "1", 0 for "0.5", -1 for "0.05").
  long long order = 0;
  const std::string_view int_part = text.substr(int_begin, int_digits);
  const std::size_t int_significant = int_part.find_first_not_of('0');
  if (int_significant != std::string_view::npos) {
    order = static_cast<long long>(int_digits - int_significant);
  } else {
    const std::string_view frac_part = text.substr(frac_begin, frac_digits);
    const std::size_t frac_significant = frac_part.find_first_not_of('0');
    order =
        frac_significant == std::string_view::npos ? 0 : -static_cast<long long>(frac_significant);
  }
  shape.above_one = order + exponent > 0;
  return shape;
}

}  // namespace

std::uint8_t checksum(std::string_view bytes) {
  unsigned sum = 0;
  for (char c : bytes) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(sum & 0xFF);
}

bool has_frame_header(std::string_view line) {
  return line.size() >= 2 && byte_at(line, 0) == kHeader0 && byte_at(line, 1) == kHeader1;
}

// The length byte counts the whole frame, header and checksum included, and bytes after it, such
// as the line end, are ignored. With length 9 the sum runs over bytes 0 to 7 and is compared with
// byte 8, and the payload is bytes 4 to 7; with length 6 the payload is byte 4 alone.
std::optional<Frame> validate_frame(std::string_view line) {
  if (line.size() < 3 || !has_frame_header(line)) return std::nullopt;
  const std::uint8_t length = byte_at(line, 2);
  if (length != 6 && length != 9) return std::nullopt;
  // Must come before the checksum test, which reads byte length - 1.
  if (line.size() < length) return std::nullopt;
  if (checksum(line.substr(0, length - 1)) != byte_at(line, length - 1)) return std::nullopt;
  return Frame{length, byte_at(line, 3), std::string(line.substr(4, length - 5))};
}

// Two spaces in a row give an empty token, and a line without a space is one token, so the result
// is never empty. The views point into the caller's bytes, which must outlive them.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t begin = 0;
  for (std::size_t space = line.find(' '); space != std::string_view::npos;
       space = line.find(' ', begin)) {
    result.push_back(line.substr(begin, space - begin));
    begin = space + 1;
  }
  result.push_back(line.substr(begin));
  return result;
}

bool is_wifi_connected(std::string_view line) { return line.starts_with("Wifi Connected"); }

bool is_wifi_disconnected(std::string_view line) { return line.starts_with("WiFi Disconnected"); }

// Fits "12 networks found", where two digits and a space put the words at offset 3. The bytes
// before them are not looked at, so "-2 networks found" matches as well, and a caller needs
// is_scan_error to tell the two apart.
bool is_scan_count_two_digit(std::string_view line) { return bytes_at(line, 3, kNetworksFound); }

bool is_scan_count_one_digit(std::string_view line) { return bytes_at(line, 2, kNetworksFound); }

bool is_scan_error(std::string_view line) { return line.starts_with("-2 networks found"); }

bool is_url_post_failure(std::string_view line) { return line.starts_with("-1"); }

bool is_url_set_success(std::string_view line) { return line.starts_with("Success"); }

bool is_url_post_success(std::string_view line) { return line.starts_with("200"); }

bool is_mac_line(std::string_view line) { return line.starts_with("MAC"); }

std::string mac_text(std::string_view line) {
  // Without a space the whole line is token 0, line end included, which is why CR and LF are
  // erased below.
  const std::string_view token0 = line.substr(0, line.find(' '));
  if (token0.size() <= 3) return {};
  std::string text(token0.substr(3, 17));
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

std::optional<std::string> body_reading_temperature(std::string_view line) {
  if (!line.starts_with("T body ")) return std::nullopt;
  const auto line_tokens = tokens(line);
  if (!token_is(line_tokens, 4, "weak") && !token_is(line_tokens, 5, "weak")) {
    return std::nullopt;
  }
  // Token 3 exists because "weak" at 4 or 5 needs at least six tokens. Its first six characters
  // must form a number by themselves: "36.5000" is cut to "36.500", while "36.75C" is refused.
  std::string_view temperature = line_tokens[3].substr(0, 6);
  if (!parse_decimal(temperature)) return std::nullopt;
  return std::string(temperature);
}

std::size_t body_reading_lines(std::string_view bytes) {
  std::size_t count = 0;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    if (body_reading_temperature(bytes.substr(0, end))) ++count;
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }
  return count;
}

std::optional<double> parse_decimal(std::string_view text) {
  const auto shape = decimal_shape(text);
  if (!shape) return std::nullopt;
  // from_chars takes no leading '+'; the shape check already vouched for the rest.
  if (text.starts_with('+')) text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars reports the same error for too large and too small, so the shape decides: "1e400"
  // gives infinity and "-1e-400" gives negative zero.
  if (error == std::errc::result_out_of_range) {
    const double magnitude = shape->above_one ? std::numeric_limits<double>::infinity() : 0.0;
    return shape->negative ? -magnitude : magnitude;
  }
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

AlarmValue alarm_tenths(std::string_view alarm_text) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first = alarm_text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {AlarmProblem::NotANumber, 0};
  const std::size_t last = alarm_text.find_last_not_of(kBlanks);
  const auto value = parse_decimal(alarm_text.substr(first, last - first + 1));
  // An overflowing entry such as "1e400" was read as infinity and is reported as not a number, not
  // as out of range.
  if (!value || !std::isfinite(*value)) return {AlarmProblem::NotANumber, 0};
  if (*value < 0.0) return {AlarmProblem::OutOfRange, 0};
  // Cuts off instead of rounding: "37.58" gives 375. The range test has to precede the cast, since
  // converting a double that does not fit the integer type is undefined; "6553.5" gives 65535, the
  // largest result.
  const double tenths = std::trunc(*value * 10.0);
  if (tenths >= 65536.0) return {AlarmProblem::OutOfRange, 0};
  return {AlarmProblem::None, static_cast<std::uint16_t>(tenths)};
}

std::string read_configuration_request() {
  // The third byte is the frame's length and the last its checksum, written out by hand: 55 + AA +
  // 05 + 01 is 0x105, whose low byte is 05. Changing any byte means working it out again.
  return hex_text(std::string_view("\x55\xAA\x05\x01\x05", 5));
}

std::string write_configuration_frame(std::uint8_t unit_code, std::uint8_t mode_code,
                                      std::uint16_t alarm_tenths) {
  // These eight bytes and the checksum make up the nine that the third byte declares. The alarm
  // goes low byte first: 375 is 0x0177 and is sent as 77 01.
  std::string frame{static_cast<char>(kHeader0),
                    static_cast<char>(kHeader1),
                    0x09,
                    0x02,
                    static_cast<char>(unit_code),
                    static_cast<char>(mode_code),
                    static_cast<char>(alarm_tenths & 0xFF),
                    static_cast<char>(alarm_tenths >> 8)};
  frame.push_back(static_cast<char>(checksum(frame)));
  return hex_text(frame);
}

std::string rm_command() { return hex_text("RM"); }

std::string wifi_scan_command() { return hex_text("WS"); }

std::string wifi_credentials_command(std::string_view ssid_utf8, std::string_view password_utf8) {
  // "lab" and "pw" become "S:lab,P:pw|" before the hex step.
  std::string bytes = "S:";
  bytes.append(ssid_utf8).append(",P:").append(password_utf8).append("|");
  return hex_text(bytes);
}

std::string url_command(std::string_view url_utf8) {
  std::string bytes = "URL:";
  bytes.append(url_utf8).append("|");
  return hex_text(bytes);
}

std::string hex_text(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Without the unsigned cast a negative char would index outside the digit table.
    const auto byte = static_cast<std::uint8_t>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

// One bad pair refuses the whole text, and an empty text gives an empty string, not nothing.
std::optional<std::string> hex_to_bytes(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto byte = code_byte(hex.substr(i, 2));
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
  }
  return bytes;
}

std::optional<std::uint8_t> code_byte(std::string_view two_hex_digits) {
  if (two_hex_digits.size() != 2) return std::nullopt;
  std::uint8_t value = 0;
  const char* end = two_hex_digits.data() + 2;
  const auto [stop, error] = std::from_chars(two_hex_digits.data(), end, value, 16);
  // from_chars stops at the first character that is no hex digit, so "5G" parses as 5 and only the
  // stop position shows the pair is bad. Lower-case digits pass too.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

}  // namespace protocol
