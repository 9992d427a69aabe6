#include "device_link/protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

using namespace std::string_literals;

namespace {

// Malformed hex in a table is reported as a failure and yields an empty string, so the test can go
// on.
std::string bytes_of(const std::string& hex) {
  const auto bytes = protocol::hex_to_bytes(hex);
  if (!bytes) ADD_FAILURE() << "bad hex in test: " << hex;
  return bytes.value_or("");
}

TEST(Checksum, WorkedExamples) {
  const struct {
    std::string before_checksum;
    std::uint8_t checksum;
  } cases[] = {
      {"55AA0501", 0x05},
      {"55AA060200", 0x07},
      {"55AA060201", 0x08},
      {"55AA090200017701", 0x83},
      {"55AA09020100E803", 0xF6},
      {"55AA090100017701", 0x82},
      {"", 0x00},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::checksum(bytes_of(c.before_checksum)), c.checksum) << c.before_checksum;
  }
}

TEST(FrameValidation, AcceptsOnlyWholeFramesOfLengthSixOrNineAtLineStart) {
  struct Expected {
    std::uint8_t length;
    std::uint8_t command;
    std::string payload_hex;
  };
  const struct {
    const char* what;
    std::string line;
    std::optional<Expected> frame;
  } cases[] = {
      {"write acknowledgement", bytes_of("55AA060200070A"), Expected{6, 0x02, "00"}},
      {"wrong checksum", bytes_of("55AA060200080A"), std::nullopt},
      {"configuration report", bytes_of("55AA090100017701820A"), Expected{9, 0x01, "00017701"}},
      {"length 9, other command", bytes_of("55AA090501020304170A"), Expected{9, 0x05, "01020304"}},
      {"length 5 is not acted on", bytes_of("55AA0501050A"), std::nullopt},
      {"length 7 is not acted on", bytes_of("55AA0702000008") + "\n", std::nullopt},
      {"frame not at byte 0", " " + bytes_of("55AA060200070A"), std::nullopt},
      {"headers swapped", bytes_of("AA55060200070A"), std::nullopt},
      {"trailing bytes ignored", bytes_of("55AA06020007") + "MAC junk\r\n",
       Expected{6, 0x02, "00"}},
      {"cut short by an LF inside (alarm 26.6)", bytes_of("55AA090100010A"), std::nullopt},
      {"checksum 0x0A ends the line exactly", bytes_of("55AA0901000100000A"),
       Expected{9, 0x01, "00010000"}},
      {"unknown status still validates", bytes_of("55AA0602030A"), Expected{6, 0x02, "03"}},
      {"outgoing 25.5 frame read back", bytes_of("55AA09020001FF000A"),
       Expected{9, 0x02, "0001FF00"}},
      {"header only", bytes_of("55AA"), std::nullopt},
      {"header and LF", bytes_of("55AA0A"), std::nullopt},
      {"empty line", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto frame = protocol::validate_frame(c.line);
    ASSERT_EQ(frame.has_value(), c.frame.has_value());
    if (!frame) continue;
    EXPECT_EQ(frame->length, c.frame->length);
    EXPECT_EQ(frame->command, c.frame->command);
    EXPECT_EQ(protocol::hex_text(frame->payload), c.frame->payload_hex);
  }
}

TEST(Tokens, SplitAtEverySpaceKeepingEmptyTokensAndTheLineEnd) {
  using Tokens = std::vector<std::string_view>;
  // A line with n spaces gives n + 1 tokens, so an empty line still gives one. The line end stays
  // on the last token, which therefore differs from the bare word.
  EXPECT_EQ(protocol::tokens("T body a\r\n"), (Tokens{"T", "body", "a\r\n"}));
  EXPECT_EQ(protocol::tokens("T  body\n"), (Tokens{"T", "", "body\n"}));
  EXPECT_EQ(protocol::tokens(" x\n"), (Tokens{"", "x\n"}));
  EXPECT_EQ(protocol::tokens("a \n"), (Tokens{"a", "\n"}));
  EXPECT_EQ(protocol::tokens(""), (Tokens{""}));
}

class BodyReading : public testing::TestWithParam<std::string> {};

TEST_P(BodyReading, TakesTheTemperatureTextOnlyFromReadingLines) {
  const std::string line_end = GetParam();
  const struct {
    std::string line;
    std::optional<std::string> temperature;
  } cases[] = {
      {"T body a 36.50 weak b", "36.50"},
      {"T body a 36.5 C weak b", "36.5"},
      {"T body a 36.5678 weak b", "36.567"},
      {"T body a 36.5 weak", std::nullopt},
      {"T body a 36.5", std::nullopt},
      {"T body a 36.5x weak b", std::nullopt},
      {"T  body a 36.5 weak b", std::nullopt},
      {"T body a 36.5 C weak", std::nullopt},  // token 5 is the last
      {"T body a 36.5 weak weak", "36.5"},     // token 4 decides
      {"T body a 36.5 WEAK b", std::nullopt},  // case matters
      {"t body a 36.5 weak b", std::nullopt},
      {"T body a  weak b", std::nullopt},  // empty token 3
      {"T body a -1.5 weak b", "-1.5"},
      {"T body a +36.5 weak b", "+36.5"},
      {"T body a 5 weak b", "5"},
      {"T body a 3.65e1 weak b", "3.65e1"},
      {"T body a 3.65e12 weak b", "3.65e1"},      // cut to 6 bytes, still a number
      {"T body a 36.51e2 weak b", std::nullopt},  // cut to "36.51e", not a number
      {"T body a inf weak b", std::nullopt},
      {"T body a nan weak b", std::nullopt},
      {"T body a 0x24 weak b", std::nullopt},
      {"T body a . weak b", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(protocol::body_reading_temperature(c.line + line_end), c.temperature) << c.line;
  }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, BodyReading, testing::Values("\n", "\r\n"));

TEST(BodyReadingLines, CountsTheReadingsAmongDroppedBytesAnUnfinishedLastLineIncluded) {
  const struct {
    std::string bytes;
    std::size_t readings;
  } cases[] = {
      {"", 0},
      {"Wifi Connected\r\n", 0},
      {"T body 1 36.50 weak 0\r\n", 1},
      {"T body 1 36.50 weak 0\r\nMAC24:6F:28:AB:CD:EF\nT body 1 37.10 weak 0\n", 2},
      {"T body 1 36.50 weak 0\r\nT body 1 36.", 1},  // cut before its temperature is whole
      {"T body 1 36.50 weak 0", 1},                  // all there but the line end
      {"\n\n\n", 0},
      {"T body 1 36.5x weak 0\n", 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(protocol::body_reading_lines(c.bytes), c.readings) << c.bytes;
}

// Every text-line recogniser run over one line: the names of the kinds that hold.
std::set<std::string> kinds_of(std::string_view line) {
  // The checks are independent, with no else between them, because one line may be of several
  // kinds.
  std::set<std::string> kinds;
  if (protocol::is_wifi_connected(line)) kinds.insert("wifi connected");
  if (protocol::is_wifi_disconnected(line)) kinds.insert("wifi disconnected");
  if (protocol::is_scan_count_two_digit(line)) kinds.insert("count2");
  if (protocol::is_scan_count_one_digit(line)) kinds.insert("count1");
  if (protocol::is_scan_error(line)) kinds.insert("scan error");
  if (protocol::is_url_post_failure(line)) kinds.insert("post failure");
  if (protocol::is_url_set_success(line)) kinds.insert("url set");
  if (protocol::is_url_post_success(line)) kinds.insert("post success");
  if (protocol::is_mac_line(line)) kinds.insert("mac");
  if (protocol::body_reading_temperature(line)) kinds.insert("body");
  return kinds;
}

TEST(Recognisers, EachLineIsOfExactlyTheKindsItsBytesSay) {
  using Kinds = std::set<std::string>;
  // The two-digit count goes by places, not digits: the minus in "-2 networks found" passes for
  // one of its two characters, so the line is both a count and a scan error. "-1 networks found"
  // is likewise a post failure too, since that kind needs just the leading -1.
  const struct {
    std::string line;
    Kinds kinds;
  } cases[] = {
      {"Wifi Connected\n", {"wifi connected"}},
      {"Wifi Connected\r\n", {"wifi connected"}},
      {"Wifi Connected to home\n", {"wifi connected"}},
      {"WiFi Connected\n", {}},
      {"Wifi  Connected\n", {}},
      {"Wifi\n", {}},
      {"WiFi Disconnected\n", {"wifi disconnected"}},
      {"WiFi Disconnected\r\n", {"wifi disconnected"}},
      {"Wifi Disconnected\n", {}},
      {"12 networks found\n", {"count2"}},
      {"5 networks found\r\n", {"count1"}},
      {"-2 networks found\n", {"count2", "scan error"}},
      {"-1 networks found\n", {"count2", "post failure"}},
      {"-2 networks foun\n", {}},
      {"networks found\n", {}},
      {"-1\n", {"post failure"}},
      {"-10\n", {"post failure"}},
      {"Success\r\n", {"url set"}},
      {"success\n", {}},
      {"200\n", {"post success"}},
      {"20\n", {}},
      {"MACAA:BB:CC:DD:EE:FF\r\n", {"mac"}},
      {"T body a 36.5 weak b\n", {"body"}},
      {"\n", {}},
      {"", {}},
      {bytes_of("55AA060200070A"), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(kinds_of(c.line), c.kinds) << c.line;
}

TEST(MacText, IsTheFirstTokenAfterMacWithoutLineEnd) {
  // The text starts right after MAC, ends at a space or the line end, and is cut to 17 characters,
  // the length of AA:BB:CC:DD:EE:FF. A colon after MAC uses up one of the 17 and pushes out the
  // last F.
  const struct {
    std::string line;
    std::string mac;
  } cases[] = {
      {"MACAA:BB:CC:DD:EE:FF\n", "AA:BB:CC:DD:EE:FF"},
      {"MACAA:BB:CC:DD:EE:FF\r\n", "AA:BB:CC:DD:EE:FF"},
      {"MAC AA:BB:CC:DD:EE:FF\r\n", ""},
      {"MAC:AA:BB:CC:DD:EE:FF\r\n", ":AA:BB:CC:DD:EE:F"},
      {"MACAA:BB:CC:DD:EE:FF:00:11\n", "AA:BB:CC:DD:EE:FF"},
      {"MACAB\r\n", "AB"},
      {"MACAB CD\n", "AB"},
      {"MAC\r\n", ""},
      {"MAC", ""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(protocol::is_mac_line(c.line)) << c.line;
    EXPECT_EQ(protocol::mac_text(c.line), c.mac) << c.line;
  }
}

TEST(ParseDecimal, ReadsOrdinaryNotationOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string text;
    double value;
  } numbers[] = {
      {"36.5", 36.5},   {"+1", 1.0},        {"-1.5", -1.5},
      {"5.", 5.0},      {".5", 0.5},        {"1e+2", 100.0},
      {"25E-1", 2.5},   {"0.0", 0.0},       {"1e999", inf},
      {"-1e999", -inf}, {"0.001e400", inf}, {"1" + std::string(400, '0'), inf},
      {"1e-999", 0.0},  {"100e-400", 0.0},  {"0." + std::string(400, '0') + "1", 0.0},
  };
  for (const auto& n : numbers) EXPECT_EQ(protocol::parse_decimal(n.text), n.value) << n.text;
  EXPECT_TRUE(std::signbit(*protocol::parse_decimal("-1e-999")));

  for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", "inf", "nan", "infinity", "0x10",
                           " 1", "1 ", "1,5", "--1", "+-1", "1.2.3", "1e2.5", "١"}) {
    EXPECT_EQ(protocol::parse_decimal(text), std::nullopt) << text;
  }
}

TEST(AlarmTenths, TruncatesTenTimesTheValueAndRejectsWhatDoesNotFit) {
  using protocol::AlarmProblem;
  // The value is cut, not rounded: 37.56 gives 375.6 and so 375. It must fit 16 bits, so 6553.59
  // still gives 65535 while 6553.6 would need 65536. Infinity from 1e999 counts as not a number,
  // not as out of range.
  const struct {
    std::string text;
    AlarmProblem problem;
    std::uint16_t tenths;
  } cases[] = {
      {"37.5", AlarmProblem::None, 375},       {"37.56", AlarmProblem::None, 375},
      {"37.55", AlarmProblem::None, 375},      {" 38 ", AlarmProblem::None, 380},
      {"\t0.5\t", AlarmProblem::None, 5},      {"25.5", AlarmProblem::None, 255},
      {"100.0", AlarmProblem::None, 1000},     {"0", AlarmProblem::None, 0},
      {"6553.5", AlarmProblem::None, 65535},   {"6553.59", AlarmProblem::None, 65535},
      {"6553.6", AlarmProblem::OutOfRange, 0}, {"1e9", AlarmProblem::OutOfRange, 0},
      {"-0.1", AlarmProblem::OutOfRange, 0},   {"-1", AlarmProblem::OutOfRange, 0},
      {"", AlarmProblem::NotANumber, 0},       {"  ", AlarmProblem::NotANumber, 0},
      {"abc", AlarmProblem::NotANumber, 0},    {"37,5", AlarmProblem::NotANumber, 0},
      {"3 7", AlarmProblem::NotANumber, 0},    {"inf", AlarmProblem::NotANumber, 0},
      {"nan", AlarmProblem::NotANumber, 0},    {"1e999", AlarmProblem::NotANumber, 0},
  };
  for (const auto& c : cases) {
    const auto alarm = protocol::alarm_tenths(c.text);
    EXPECT_EQ(alarm.problem, c.problem) << c.text;
    // A refused text gives 0 tenths, the same as a valid "0", so the problem is what tells them
    // apart.
    EXPECT_EQ(alarm.tenths, c.tenths) << c.text;
  }
}

TEST(Encoders, GiveTheExactBytesAsUpperCaseHex) {
  EXPECT_EQ(protocol::read_configuration_request(), "55AA050105");
  EXPECT_EQ(protocol::rm_command(), "524D");
  EXPECT_EQ(protocol::wifi_scan_command(), "5753");

  // After the two code bytes comes the alarm in tenths, low byte first, then the checksum: 375 is
  // 0x0177, hence 77 01 and then 83. No line feed is added.
  EXPECT_EQ(protocol::write_configuration_frame(0x00, 0x01, 375), "55AA09020001770183");
  EXPECT_EQ(protocol::write_configuration_frame(0x01, 0x00, 1000), "55AA09020100E803F6");
  EXPECT_EQ(protocol::write_configuration_frame(0x00, 0x01, 5), "55AA09020001050010");
  EXPECT_EQ(protocol::write_configuration_frame(0x00, 0x01, 65535), "55AA09020001FFFF09");
  // 25.5 gives 255 tenths and a checksum of 0x0A, the same value as a line feed; FrameValidation
  // reads these bytes back.
  EXPECT_EQ(protocol::write_configuration_frame(0x00, 0x01, protocol::alarm_tenths("25.5").tenths),
            "55AA09020001FF000A");
}

TEST(Encoders, TextCommandsPassTheEntriesThroughUnchanged) {
  // Commas and bars inside an entry are neither escaped nor refused, and blanks and UTF-8 bytes
  // stay as entered.
  const struct {
    std::string command_hex;
    std::string bytes;
  } cases[] = {
      {protocol::wifi_credentials_command("", ""), "S:,P:|"},
      {protocol::wifi_credentials_command("a,b|c", "p|,w"), "S:a,b|c,P:p|,w|"},
      {protocol::wifi_credentials_command(" net ", " pw "), "S: net ,P: pw |"},
      {protocol::wifi_credentials_command("Caf\xC3\xA9", "\xE2\x82\xAC"),
       "S:Caf\xC3\xA9,P:\xE2\x82\xAC|"},
      {protocol::url_command(""), "URL:|"},
      {protocol::url_command("http://h/p?a=1|b,c "), "URL:http://h/p?a=1|b,c |"},
  };
  for (const auto& c : cases) EXPECT_EQ(bytes_of(c.command_hex), c.bytes);
  EXPECT_EQ(protocol::url_command(""), "55524C3A7C");
}

TEST(Hex, RoundTripsEveryByteAndRejectsMalformedText) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  const std::string hex = protocol::hex_text(every_byte);
  EXPECT_EQ(hex.substr(0, 8), "00010203");
  EXPECT_EQ(hex.substr(hex.size() - 4), "FEFF");
  EXPECT_EQ(protocol::hex_to_bytes(hex), every_byte);
  EXPECT_EQ(protocol::hex_to_bytes("55aa0A"), "\x55\xAA\x0A"s);
  // Empty text is valid and gives an empty string, not a missing result.
  EXPECT_EQ(protocol::hex_to_bytes(""), ""s);

  // Odd lengths, signs, blanks and a 0x prefix are refused, although a strtol-style parser would
  // let several of these through.
  for (const char* bad : {"5", "5G", "0x", " 55", "55 ", "+5", "-1", "555"}) {
    EXPECT_EQ(protocol::hex_to_bytes(bad), std::nullopt) << bad;
  }
}

TEST(CodeByte, ReadsExactlyTwoHexDigits) {
  EXPECT_EQ(protocol::code_byte("00"), 0x00);
  EXPECT_EQ(protocol::code_byte("01"), 0x01);
  EXPECT_EQ(protocol::code_byte("FF"), 0xFF);
  EXPECT_EQ(protocol::code_byte("0a"), 0x0A);
  for (const char* bad : {"", "1", "100", "G0", "-1", "+1", " 1"}) {
    EXPECT_EQ(protocol::code_byte(bad), std::nullopt) << bad;
  }
}

}  // namespace
