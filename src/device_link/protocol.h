#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The device's wire protocol as pure functions over bytes. A received line is every byte up
// to and including its LF; std::string_view carries arbitrary byte values.
namespace protocol {

// Low 8 bits of the sum of the bytes.
std::uint8_t checksum(std::string_view bytes);

// A received configuration frame that passed validation (length 6 or 9, checksum right).
struct Frame {
  std::uint8_t length = 0;
  std::uint8_t command = 0;
  std::string payload;  // bytes 4 .. length-2
};
std::optional<Frame> validate_frame(std::string_view line);
// Whether the line starts as a configuration frame does, valid or not.
bool has_frame_header(std::string_view line);

// The line split at every space byte; the last token keeps the line end.
std::vector<std::string_view> tokens(std::string_view line);

// Recognisers of the received line kinds.
bool is_wifi_connected(std::string_view line);
bool is_wifi_disconnected(std::string_view line);
bool is_scan_count_two_digit(std::string_view line);
bool is_scan_count_one_digit(std::string_view line);
bool is_scan_error(std::string_view line);
bool is_url_post_failure(std::string_view line);
bool is_url_set_success(std::string_view line);
bool is_url_post_success(std::string_view line);
bool is_mac_line(std::string_view line);
// Bytes 3 to 19 of token 0, without line-end bytes.
std::string mac_text(std::string_view line);
// The temperature text when the line is a body reading line, else nothing.
std::optional<std::string> body_reading_temperature(std::string_view line);
// How many body reading lines the bytes hold, an unfinished last line included.
std::size_t body_reading_lines(std::string_view bytes);

// A decimal number in ordinary floating-point notation (sign, digits, point, fraction,
// exponent); overflow reads as infinity, underflow as zero. Nothing for any other text
// (no blanks, "inf", "nan" or hex).
std::optional<double> parse_decimal(std::string_view text);

// Alarm entry text to tenths of a degree.
enum class AlarmProblem { None, NotANumber, OutOfRange };
struct AlarmValue {
  AlarmProblem problem = AlarmProblem::None;
  std::uint16_t tenths = 0;
};
AlarmValue alarm_tenths(std::string_view alarm_text);

// Encoders: each yields the hex text that goes to the pending command.
std::string read_configuration_request();  // "55AA050105"
std::string write_configuration_frame(std::uint8_t unit_code, std::uint8_t mode_code,
                                      std::uint16_t alarm_tenths);
std::string rm_command();         // "524D"
std::string wifi_scan_command();  // "5753"
std::string wifi_credentials_command(std::string_view ssid_utf8, std::string_view password_utf8);
std::string url_command(std::string_view url_utf8);

std::string hex_text(std::string_view bytes);  // upper-case, two digits a byte
// Nothing when the text is not an even number of hex digits.
std::optional<std::string> hex_to_bytes(std::string_view hex);
// "00".."FF" to the code byte; nothing for any other text.
std::optional<std::uint8_t> code_byte(std::string_view two_hex_digits);

}  // namespace protocol
