// The device simulator (device_sim; installed as meridal-device-sim): plays the screening
// device on a pseudo-terminal, for tests, benchmarks and demos.
//
// It prints "PORT <slave path>" on stdout, then talks the device's side of the serial protocol on
// the master. It is written apart from the station's code on purpose, so that a fault in the
// station's protocol code cannot hide behind the same fault here.
//
// The simulator holds no slave descriptor: the station sees its port fail as soon as the
// simulator ends or runs `close`, and nothing written while no one has the port open lies stale
// in the tty for the next opener. While no one has the slave open the master reports a hang-up on
// every poll, so the simulator then sleeps on an inotify watch for the slave's next open instead.
//
// Exit codes: 0 normal end, 1 system failure, 2 bad arguments or script, 3 script `wait` timed out.

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitWaitTimeout = 3;

// Thrown for bad options, bad numbers and bad script lines alike. It derives from
// std::runtime_error, so main catches it ahead of std::exception: that order is what gives exit
// code 2 with the usage text instead of 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads errno at the moment of the call, so it has to follow the failing system call with no other
// library call between them.
[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The name it was called by: device_sim in the build, meridal-device-sim once installed.
std::string program_name = "device_sim";

// Goes to stderr so that stdout keeps the PORT line for whoever started the simulator.
void diagnostic(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", program_name.c_str(), text.c_str());
}

// ---------------------------------------------------------------------------------------------
// Command line

struct Options {
  std::string link_path;
  std::vector<std::string> networks{"Office", "Guest", "Workshop"};
  // Unset refuses no password at all; set to an empty text it refuses the empty password.
  std::optional<std::string> wrong_password;
  bool post_fails = false;
  std::string mac = "24:6F:28:AB:CD:EF";
  std::uint32_t interval_ms = 0;
  // Kept as text and never parsed, so a test can send odd or malformed temperatures too.
  std::vector<std::string> temps{"36.5", "37.5", "38.2", "35.1"};
  // Unset means no limit. With 0 the first due reading is cancelled, so none is sent.
  std::optional<std::uint64_t> count;
  std::string script_path;
  // Commands are still cut from the stream, but they never reach the Device, so its settings,
  // Wi-Fi state and URL stay as they began.
  bool no_answer = false;
  std::string record_path;
  bool exit_on_stdin_eof = false;
};

std::string usage() {
  return "Usage: " + program_name +
         " [options]\n"
         "Plays the screening device on a pseudo-terminal: prints PORT <path> of the port to open,\n"
         "then answers the station's commands and sends readings as the options say.\n"
         "  --link PATH            also make PATH a symlink to the port (e.g. /dev/ttySIM0; needs root)\n"
         "  --networks A,B,...     networks reported by a Wi-Fi scan (empty: scan error; at most 99)\n"
         "  --wrong-password PW    credentials with this password are refused\n"
         "  --post-fails           report failed posts (-1) instead of 200\n"
         "  --mac ADDR             MAC address sent when the station connects\n"
         "  --interval-ms N        send a body reading every N ms once connected (0: none)\n"
         "  --temps T1,T2,...      temperatures of the readings, sent as given, in turn\n"
         "  --count N              stop after N readings\n"
         "  --script FILE          run FILE instead of the automatic MAC and readings\n"
         "  --no-answer            do not answer the station's commands\n"
         "  --record FILE          append every byte received from the station to FILE\n"
         "  --exit-on-stdin-eof    end when standard input reaches its end\n"
         "  --help                 show this help\n";
}

std::vector<std::string> split_list(std::string_view text) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  std::size_t start = 0;
  for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;
       start = comma + 1)
    items.emplace_back(text.substr(start, comma - start));
  items.emplace_back(text.substr(start));
  return items;
}

// Used with unsigned types, for which from_chars takes neither a sign nor leading blanks. A value
// too large for Number is an error as well, not a wrap: 4294967296 fails for a 32-bit option.
// "10ms" fails because parsing stops before the end of the text.
template <typename Number>
Number parse_number(std::string_view text, const std::string& what) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty())
    throw UsageError(what + ": not a non-negative whole number: " + std::string(text));
  return value;
}

Options parse_options(int argc, char** argv) {
  enum Key {
    kLink = 1000,
    kNetworks,
    kWrongPassword,
    kPostFails,
    kMac,
    kInterval,
    kTemps,
    kCount,
    kScript,
    kNoAnswer,
    kRecord,
    kExitOnStdinEof,
    kHelp
  };
  static const option long_options[] = {
      {"link", required_argument, nullptr, kLink},
      {"networks", required_argument, nullptr, kNetworks},
      {"wrong-password", required_argument, nullptr, kWrongPassword},
      {"post-fails", no_argument, nullptr, kPostFails},
      {"mac", required_argument, nullptr, kMac},
      {"interval-ms", required_argument, nullptr, kInterval},
      {"temps", required_argument, nullptr, kTemps},
      {"count", required_argument, nullptr, kCount},
      {"script", required_argument, nullptr, kScript},
      {"no-answer", no_argument, nullptr, kNoAnswer},
      {"record", required_argument, nullptr, kRecord},
      {"exit-on-stdin-eof", no_argument, nullptr, kExitOnStdinEof},
      {"help", no_argument, nullptr, kHelp},
      {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;
  for (int key; (key = getopt_long(argc, argv, "", long_options, nullptr)) != -1;) {
    switch (key) {
      case kLink:
        options.link_path = optarg;
        break;
      case kNetworks:
        options.networks = split_list(optarg);
        break;
      case kWrongPassword:
        options.wrong_password = optarg;
        break;
      case kPostFails:
        options.post_fails = true;
        break;
      case kMac:
        options.mac = optarg;
        break;
      case kInterval:
        options.interval_ms = parse_number<std::uint32_t>(optarg, "--interval-ms");
        break;
      case kTemps:
        options.temps = split_list(optarg);
        break;
      case kCount:
        options.count = parse_number<std::uint64_t>(optarg, "--count");
        break;
      case kScript:
        options.script_path = optarg;
        break;
      case kNoAnswer:
        options.no_answer = true;
        break;
      case kRecord:
        options.record_path = optarg;
        break;
      case kExitOnStdinEof:
        options.exit_on_stdin_eof = true;
        break;
      case kHelp:
        std::fputs(usage().c_str(), stdout);
        std::exit(0);
      default:
        throw UsageError(std::string("unknown option or missing value: ") + argv[optind - 1]);
    }
  }
  if (optind < argc) throw UsageError(std::string("unexpected argument: ") + argv[optind]);
  if (options.networks.size() > 99) throw UsageError("--networks: at most 99 networks");
  if (options.temps.empty()) throw UsageError("--temps: at least one temperature");
  return options;
}

// ---------------------------------------------------------------------------------------------
// Frames and lines the device sends

std::uint8_t checksum(std::string_view bytes) {
  // The sum is kept modulo 256. For the read-configuration request 55 AA 05 01 the sum is 0x105,
  // so its last byte is 05.
  unsigned sum = 0;
  for (const char byte : bytes) sum += static_cast<unsigned char>(byte);
  return static_cast<std::uint8_t>(sum);
}

// The sum covers the whole body, the 55 AA start included. The third body byte must give the
// length of the finished frame, checksum counted: 8 body bytes go with 0x09, 5 with 0x06.
std::string frame_with_checksum(std::initializer_list<std::uint8_t> body) {
  std::string frame(body.begin(), body.end());
  frame += static_cast<char>(checksum(frame));
  return frame;
}

// The station sees a frame once an LF follows it; a checksum byte of 0x0A is that LF already.
std::string as_line(std::string frame) {
  // Needs a non-empty frame. A report for Celsius, Surface and alarm 256 sums to 0x10A, so it ends
  // in 0A and gets no second LF.
  if (frame.back() != '\n') frame += '\n';
  return frame;
}

struct Settings {
  std::uint8_t unit = 0;  // 0 Celsius, 1 Fahrenheit
  std::uint8_t mode = 1;  // 0 Surface, 1 Body, 2 Counter
  // Tenths of a degree: 375 is 37.5.
  std::uint16_t alarm_tenths = 375;
};

// The alarm goes out low byte first: 375 is 0x0177, sent as 77 01. With the starting settings the
// frame is 55 AA 09 01 00 01 77 01 82, then LF.
std::string configuration_report(const Settings& settings) {
  return as_line(frame_with_checksum({0x55, 0xAA, 0x09, 0x01, settings.unit, settings.mode,
                                      static_cast<std::uint8_t>(settings.alarm_tenths & 0xFF),
                                      static_cast<std::uint8_t>(settings.alarm_tenths >> 8)}));
}

std::string write_acknowledgement(bool accepted) {
  return as_line(
      frame_with_checksum({0x55, 0xAA, 0x06, 0x02, accepted ? std::uint8_t{0} : std::uint8_t{1}}));
}

// Each network line begins with its index and a blank, so the last one begins with the count
// line's first two bytes ("3 " or "12"), which is what ends the station's listing. The station
// cuts the last 8 bytes of a network line: they are " ch:NN\r\n", leaving "<i> <ssid> <rssi>dBm".
std::string scan_answer(const std::vector<std::string>& networks) {
  if (networks.empty()) return "-2 networks found\r\n";
  std::string answer = std::to_string(networks.size()) + " networks found\r\n";
  static constexpr int kChannels[] = {1, 6, 11};
  for (std::size_t i = 0; i < networks.size(); ++i) {
    const int rssi = -38 - static_cast<int>(i % 10) * 6;
    char channel[8];
    std::snprintf(channel, sizeof channel, "%02d", kChannels[i % 3]);
    answer += std::to_string(i + 1) + ' ' + networks[i] + ' ' + std::to_string(rssi) +
              "dBm ch:" + channel + "\r\n";
  }
  return answer;
}

// Numbers start at 1, and the temperature text goes in unchanged: "T body 1 36.5 weak 0".
std::string body_reading(std::uint64_t number, const std::string& temperature) {
  return "T body " + std::to_string(number) + ' ' + temperature + " weak 0\r\n";
}

// ---------------------------------------------------------------------------------------------
// Commands the station sends: raw bytes with no terminator, so they are cut from a byte stream.

struct Frame {
  std::string bytes;
};
struct Rm {};
struct Scan {};
struct Credentials {
  std::string body;
};  // the bytes between "S:" and '|'
struct Url {
  std::string url;
};
using Command = std::variant<Frame, Rm, Scan, Credentials, Url>;

class CommandReader {
 public:
  void feed(std::string_view bytes) { pending_.append(bytes); }

  // The next whole command, or nothing until more bytes arrive. Bytes that start no command are
  // skipped and counted.
  std::optional<Command> next() {
    for (;;) {
      const std::string_view bytes = pending_;
      if (bytes.empty()) return std::nullopt;
      // 0x55 is also the "U" of "URL:", so only 0x55 0xAA starts a frame.
      if (bytes.starts_with("\x55\xAA")) {
        if (bytes.size() < 3) return std::nullopt;
        const std::size_t length = static_cast<unsigned char>(bytes[2]);
        if (length != 5 && length != 9) {
          skip(1);
          continue;
        }
        if (bytes.size() < length) return std::nullopt;
        return Frame{take(length)};
      }
      if (bytes.starts_with("RM")) {
        take(2);
        return Rm{};
      }
      if (bytes.starts_with("WS")) {
        take(2);
        return Scan{};
      }
      if (bytes.starts_with("S:")) {
        if (auto body = take_until_bar(2)) return Credentials{std::move(*body)};
        return std::nullopt;
      }
      if (bytes.starts_with("URL:")) {
        if (auto url = take_until_bar(4)) return Url{std::move(*url)};
        return std::nullopt;
      }
      for (const std::string_view start : {"\x55\xAA", "RM", "WS", "S:", "URL:"})
        if (start.starts_with(bytes)) return std::nullopt;
      skip(1);
    }
  }

  // Resets the count, so each skipped byte is reported once.
  std::uint64_t take_skipped_count() { return std::exchange(skipped_, 0); }

 private:
  // A text command that never ends would hold back everything behind it.
  static constexpr std::size_t kLongestTextCommand = 4096;

  std::string take(std::size_t count) {
    std::string taken = pending_.substr(0, count);
    pending_.erase(0, count);
    return taken;
  }
  void skip(std::size_t count) {
    pending_.erase(0, count);
    skipped_ += count;
  }
  // Returns the text between prefix and bar and removes all of it, bar included. Nothing returned
  // means either that the bar has yet to come or that the pending bytes were given up as too long.
  std::optional<std::string> take_until_bar(std::size_t prefix_length) {
    const std::size_t bar = pending_.find('|', prefix_length);
    if (bar == std::string::npos) {
      // The limit counts the prefix and applies only while no bar has come; a longer command that
      // is already complete is still returned.
      if (pending_.size() > kLongestTextCommand) skip(pending_.size());
      return std::nullopt;
    }
    std::string field = pending_.substr(prefix_length, bar - prefix_length);
    pending_.erase(0, bar + 1);
    return field;
  }

  std::string pending_;
  std::uint64_t skipped_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The device's state and its answers

class Device {
 public:
  explicit Device(const Options& options) : options_(options) {}

  std::string answer(const Command& command) {
    // Overload resolution picks the answer_to for the command's type, so a new type in Command
    // does not compile until it has one. An empty string means the device stays silent.
    return std::visit([this](const auto& c) { return answer_to(c); }, command);
  }

  // Sent after every body reading while the device has somewhere to post it.
  std::string post_result() const {
    // Needs accepted credentials as well as a non-empty URL. Both outlast a hang-up, since nothing
    // resets the Device when the station reopens the port.
    if (!wifi_connected_ || url_.empty()) return {};
    return options_.post_fails ? "-1\r\n" : "200\r\n";
  }

 private:
  std::string answer_to(const Frame& frame) {
    const std::string_view bytes = frame.bytes;
    const bool checksum_ok =
        checksum(bytes.substr(0, bytes.size() - 1)) == static_cast<unsigned char>(bytes.back());
    const auto command = static_cast<unsigned char>(bytes[3]);
    if (bytes.size() == 5 && command == 0x01 && checksum_ok) return configuration_report(settings_);
    if (bytes.size() == 9 && command == 0x02) {
      const auto unit = static_cast<std::uint8_t>(bytes[4]);
      const auto mode = static_cast<std::uint8_t>(bytes[5]);
      const bool accepted = checksum_ok && unit <= 1 && mode <= 2;
      if (accepted)
        settings_ = {unit, mode,
                     static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[6]) |
                                                static_cast<unsigned char>(bytes[7]) << 8)};
      else
        diagnostic("refused a write-configuration frame");
      return write_acknowledgement(accepted);
    }
    diagnostic("ignored a frame of length " + std::to_string(bytes.size()));
    return {};
  }
  std::string answer_to(const Rm&) { return {}; }
  std::string answer_to(const Scan&) { return scan_answer(options_.networks); }
  std::string answer_to(const Credentials& credentials) {
    const std::size_t separator = credentials.body.find(",P:");
    wifi_connected_ = separator != std::string::npos &&
                      credentials.body.substr(separator + 3) != options_.wrong_password;
    return wifi_connected_ ? "Wifi Connected\r\n" : "WiFi Disconnected\r\n";
  }
  std::string answer_to(const Url& url) {
    url_ = url.url;
    return "Success\r\n";
  }

  // A reference, so the Options object must outlive the Device.
  const Options& options_;
  Settings settings_;
  bool wifi_connected_ = false;
  std::string url_;
};

// ---------------------------------------------------------------------------------------------
// Script

struct Send {
  std::string bytes;
};
struct Repeat {
  std::string bytes;
  std::uint64_t count;
};
struct Sleep {
  milliseconds duration;
};
struct Wait {
  std::uint64_t received_bytes;
};
// Ends the simulator, so steps after it are never reached.
struct Close {};
using Step = std::variant<Send, Repeat, Sleep, Wait, Close>;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_escapes(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes += text[i];
      continue;
    }
    if (++i == text.size()) throw UsageError("a lone \\ at the end");
    switch (text[i]) {
      case 'r':
        bytes += '\r';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 't':
        bytes += '\t';
        break;
      case '\\':
        bytes += '\\';
        break;
      case 'x': {
        const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw UsageError("\\x needs two hex digits");
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        throw UsageError(std::string("unknown escape \\") + text[i]);
    }
  }
  return bytes;
}

// Digits are gathered before they are paired, so blanks may stand anywhere, even inside a byte:
// "55 A A" gives 55 AA.
std::string decode_hex(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == ' ' || c == '\t') continue;
    if (hex_digit(c) < 0) throw UsageError(std::string("not a hex digit: ") + c);
    digits += c;
  }
  if (digits.size() % 2 != 0) throw UsageError("odd number of hex digits");
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2)
    bytes += static_cast<char>(hex_digit(digits[i]) * 16 + hex_digit(digits[i + 1]));
  return bytes;
}

// Only the first blank separates the command from its text. Further blanks belong to the text, so
// `send` with two blanks sends one of them.
Step parse_step(std::string_view line) {
  const std::size_t blank = line.find(' ');
  const std::string_view word = line.substr(0, blank);
  const std::string_view rest = blank == std::string_view::npos ? "" : line.substr(blank + 1);
  if (word == "send") return Send{decode_escapes(rest)};
  if (word == "hex") return Send{decode_hex(rest)};
  if (word == "sleep") return Sleep{milliseconds(parse_number<std::uint32_t>(rest, "sleep"))};
  if (word == "wait") return Wait{parse_number<std::uint64_t>(rest, "wait")};
  // `close` with anything after it falls through to the unknown-command error.
  if (word == "close" && rest.empty()) return Close{};
  if (word == "repeat") {
    // The count ends at the next blank and the rest is escaped text: `repeat 3 ab` sends "ababab".
    const std::size_t text_start = rest.find(' ');
    if (text_start == std::string_view::npos) throw UsageError("repeat needs a count and a text");
    return Repeat{decode_escapes(rest.substr(text_start + 1)),
                  parse_number<std::uint64_t>(rest.substr(0, text_start), "repeat")};
  }
  throw UsageError("unknown script command: " + std::string(line));
}

// Parses every line before anything runs, so a mistake on the last line shows up before a port
// exists.
std::vector<Step> load_script(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw UsageError("cannot read script " + path);
  std::vector<Step> steps;
  std::string line;
  // Skipped blank and comment lines count too, so the number in an error matches the line in an
  // editor.
  for (int number = 1; std::getline(file, line); ++number) {
    // Accepts files with CRLF line ends; a CR that is to be sent has to be written as \r.
    if (line.ends_with('\r')) line.pop_back();
    if (line.empty() || line.starts_with('#')) continue;
    try {
      steps.push_back(parse_step(line));
    } catch (const UsageError& error) {
      throw UsageError(path + ":" + std::to_string(number) + ": " + error.what());
    }
  }
  return steps;
}

// ---------------------------------------------------------------------------------------------
// Descriptors and the port

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  // The source is left with -1, so each descriptor is closed by one owner only.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // The exchange runs before reset closes anything, so moving an Fd onto itself keeps its
    // descriptor open.
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  // Closes the descriptor held so far and takes ownership of the new one, which must not be the
  // same one.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The slave is known by path only; opening it here would hide the hang-up that check_hang_up looks
// for.
struct Pty {
  Fd master;
  std::string slave_path;
};

Pty open_pty() {
  // Non-blocking mode is what lets read_port and Output::write_to run until EAGAIN without
  // stalling the event loop.
  Fd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (master.get() < 0) throw_errno("posix_openpt");
  // The slave cannot be opened until unlockpt has run, so this comes before its path is handed
  // out.
  if (grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) throw_errno("grantpt/unlockpt");
  char name[128];
  if (ptsname_r(master.get(), name, sizeof name) != 0) throw_errno("ptsname_r");
  // Raw from the start, so that nothing is echoed or translated before the station sets its own
  // line settings.
  termios settings{};
  // On Linux the master gives access to the slave's line settings, so they can be set without
  // opening the slave.
  if (tcgetattr(master.get(), &settings) != 0) throw_errno("tcgetattr");
  cfmakeraw(&settings);
  if (tcsetattr(master.get(), TCSANOW, &settings) != 0) throw_errno("tcsetattr");
  return {std::move(master), name};
}

// A symlink to the port under a name the station's port list picks up, removed at the end.
class PortLink {
 public:
  PortLink(std::string link_path, const std::string& slave_path) : path_(std::move(link_path)) {
    struct stat existing {};
    if (lstat(path_.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) {
      diagnostic("replacing the stale link " + path_);
      ::unlink(path_.c_str());
    }
    if (symlink(slave_path.c_str(), path_.c_str()) != 0) throw_errno("symlink " + path_);
    // The simulator usually runs as root to write under /dev; let the station run as anyone.
    if (chmod(slave_path.c_str(), 0666) != 0)
      diagnostic("chmod " + slave_path + ": " + std::strerror(errno));
  }
  PortLink(const PortLink&) = delete;
  PortLink& operator=(const PortLink&) = delete;
  ~PortLink() {
    if (::unlink(path_.c_str()) != 0) diagnostic("unlink " + path_ + ": " + std::strerror(errno));
  }

 private:
  std::string path_;
};

// Repeats after short writes until all is out. It treats EAGAIN as an error, so it suits blocking
// descriptors such as the record file.
void write_all(int fd, std::string_view bytes, const char* what) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw_errno(what);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// ---------------------------------------------------------------------------------------------
// Output towards the station: a byte queue, fed lazily by `repeat` so a burst of millions of
// lines never sits in memory whole.

class Output {
 public:
  void append(std::string_view bytes) { queue_.append(bytes); }
  void repeat(std::string bytes, std::uint64_t count) {
    repeat_bytes_ = std::move(bytes);
    repeat_left_ = repeat_bytes_.empty() ? 0 : count;
  }
  bool empty() {
    refill();
    return sent_ == queue_.size();
  }
  std::size_t queued() const { return queue_.size() - sent_; }

  // Writes what the port takes now; false when the port has hung up.
  bool write_to(int fd) {
    for (refill(); sent_ < queue_.size(); refill()) {
      const ssize_t written = ::write(fd, queue_.data() + sent_, queue_.size() - sent_);
      if (written < 0) {
        if (errno == EINTR) continue;
        // The port is full for now. The unsent bytes stay queued, and poll reports POLLOUT once
        // there is room.
        if (errno == EAGAIN) return true;
        if (errno == EIO) return false;
        throw_errno("write to the port");
      }
      sent_ += static_cast<std::size_t>(written);
    }
    return true;
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;

  void refill() {
    // Written bytes are passed over by moving sent_ and cleared together once all are out, which
    // avoids shifting the queue after every short write.
    if (sent_ == queue_.size()) {
      queue_.clear();
      sent_ = 0;
    }
    // Adds whole copies until at least 64 KiB wait: from an empty queue a 100-byte text is copied
    // 656 times, giving 65600 bytes.
    while (repeat_left_ > 0 && queued() < kChunk) {
      queue_ += repeat_bytes_;
      --repeat_left_;
    }
  }

  std::string queue_;
  std::size_t sent_ = 0;
  std::string repeat_bytes_;
  std::uint64_t repeat_left_ = 0;
};

// ---------------------------------------------------------------------------------------------
// The event loop

class Simulator {
 public:
  Simulator(const Options& options, Pty pty, std::vector<Step> script)
      : options_(options),
        pty_(std::move(pty)),
        device_(options),
        script_(std::move(script)),
        scripted_(!options.script_path.empty()) {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) throw_errno("sigprocmask");
    signal_fd_.reset(signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC));
    if (signal_fd_.get() < 0) throw_errno("signalfd");
    slave_opens_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (slave_opens_.get() < 0) throw_errno("inotify_init1");
    if (inotify_add_watch(slave_opens_.get(), pty_.slave_path.c_str(), IN_OPEN) < 0)
      throw_errno("inotify_add_watch " + pty_.slave_path);
    if (!options.record_path.empty()) {
      record_.reset(
          ::open(options.record_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
      if (record_.get() < 0) throw_errno("open " + options.record_path);
    }
  }

  int run() {
    for (;;) {
      // The script goes first because it sets the step deadline and queues the output that the
      // following poll is built from.
      if (const auto end = advance_script()) return *end;
      if (const auto end = wait_and_handle()) return *end;
    }
  }

 private:
  enum PollSlot { kSignals, kStdin, kPort, kSlaveOpens, kSlots };

  // Runs script steps in order; each one starts once everything before it has been written.
  std::optional<int> advance_script() {
    while (next_step_ < script_.size() && output_.empty()) {
      const Step& step = script_[next_step_];
      if (const auto* sleep = std::get_if<Sleep>(&step)) {
        // Set on the first visit only; later passes through the same step keep the deadline
        // instead of starting over.
        if (!step_deadline_) step_deadline_ = Clock::now() + sleep->duration;
        if (Clock::now() < *step_deadline_) return std::nullopt;
      } else if (const auto* wait = std::get_if<Wait>(&step)) {
        // The 10 seconds start when the step is reached, not when the script began.
        if (!step_deadline_) step_deadline_ = Clock::now() + std::chrono::seconds(10);
        if (received_ < wait->received_bytes) {
          if (Clock::now() < *step_deadline_) return std::nullopt;
          diagnostic("wait " + std::to_string(wait->received_bytes) + ": only " +
                     std::to_string(received_) + " bytes received in 10 s");
          return kExitWaitTimeout;
        }
      } else if (const auto* send = std::get_if<Send>(&step)) {
        output_.append(send->bytes);
      } else if (const auto* repeat = std::get_if<Repeat>(&step)) {
        output_.repeat(repeat->bytes, repeat->count);
      } else {
        pty_.master.reset();  // the station's port fails now
        return 0;
      }
      // Cleared so that the next timed step takes a deadline of its own.
      step_deadline_.reset();
      ++next_step_;
    }
    // Also reached after the last step: a script without `close` leaves the simulator answering
    // commands until a signal or the end of stdin.
    return std::nullopt;
  }

  // The earlier of the script's deadline and the next reading; with neither, poll waits without
  // limit.
  std::optional<Clock::time_point> next_deadline() const {
    std::optional<Clock::time_point> deadline = step_deadline_;
    if (next_reading_ && (!deadline || *next_reading_ < *deadline)) deadline = next_reading_;
    return deadline;
  }

  std::optional<int> wait_and_handle() {
    // poll ignores a slot whose descriptor is negative, which is how slots are switched off below.
    // POLLOUT is asked for only while output waits, since an idle writable port would wake the
    // loop again and again.
    pollfd fds[kSlots] = {};
    fds[kSignals] = {signal_fd_.get(), POLLIN, 0};
    fds[kStdin] = {options_.exit_on_stdin_eof ? STDIN_FILENO : -1, POLLIN, 0};
    // A hung-up master polls ready at once, so then the slave's next open is what wakes us.
    fds[kPort] = {hung_up_ ? -1 : pty_.master.get(),
                  static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0};
    fds[kSlaveOpens] = {hung_up_ ? slave_opens_.get() : -1, POLLIN, 0};

    int timeout_ms = -1;
    if (const auto deadline = next_deadline()) {
      // Rounds up: with 0.4 ms left, rounding down would give a timeout of 0 and make the loop
      // spin until the deadline.
      const auto left = std::chrono::ceil<milliseconds>(*deadline - Clock::now()).count();
      // A deadline already past gives 0. A far one is cut to a minute, which fits an int; waking
      // early is harmless, because the deadlines are checked again.
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60'000));
    }
    if (poll(fds, kSlots, timeout_ms) < 0) {
      if (errno == EINTR) return std::nullopt;
      throw_errno("poll");
    }

    if (fds[kSignals].revents != 0) return 0;
    if (fds[kStdin].revents != 0 && stdin_ended()) return 0;
    // The events must be read, or the descriptor would stay readable. After that the master is
    // polled again.
    if (fds[kSlaveOpens].revents != 0) {
      drain(slave_opens_.get());
      hung_up_ = false;
    }
    if (fds[kPort].revents != 0) {
      // Reads even when only a hang-up is reported, so bytes the station sent just before closing
      // are still handled.
      const bool readable = read_port();
      const bool writable = !(fds[kPort].revents & POLLOUT) || output_.write_to(pty_.master.get());
      if (!readable || !writable || (fds[kPort].revents & POLLHUP)) check_hang_up();
    }
    send_due_reading();
    return std::nullopt;
  }

  // Input is thrown away; only its end or a lasting read error counts.
  bool stdin_ended() {
    char scratch[4096];
    const ssize_t got = ::read(STDIN_FILENO, scratch, sizeof scratch);
    return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
  }

  // Needs a non-blocking descriptor, or the read after the last event would block.
  static void drain(int fd) {
    char scratch[4096];
    while (::read(fd, scratch, sizeof scratch) > 0) {
    }
  }

  // The master may report a hang-up for a moment while the slave is being reopened: only a
  // hang-up that is still there after the queued open events are dropped counts.
  void check_hang_up() {
    // Draining has to come before the poll. An open that happens after it stays queued and wakes
    // the loop again; drained after the poll, that open would be lost and the simulator would
    // sleep on with the station connected.
    drain(slave_opens_.get());
    pollfd port{pty_.master.get(), POLLIN, 0};
    if (poll(&port, 1, 0) < 0) throw_errno("poll");
    if (!(port.revents & POLLHUP)) return;
    hung_up_ = true;
    // The next bytes count as a new connection, with its own MAC line and reading schedule. Queued
    // output, the number of readings sent and the script position carry over.
    connected_ = false;
    next_reading_.reset();
  }

  // Reads everything the station has sent; false when the port has hung up.
  bool read_port() {
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(pty_.master.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        if (errno == EIO) return false;
        throw_errno("read from the port");
      }
      if (got == 0) return false;
      receive({buffer, static_cast<std::size_t>(got)});
    }
  }

  void receive(std::string_view bytes) {
    // Records the raw bytes before they are parsed, those that start no command included.
    if (record_.get() >= 0) write_all(record_.get(), bytes, "write to the record file");
    received_ += bytes.size();
    // Comes before the commands are answered, so the MAC line goes out ahead of the first answer.
    if (!connected_) on_connect();
    commands_.feed(bytes);
    // One read may hold several commands; they are answered in the order they came.
    while (const auto command = commands_.next())
      if (!options_.no_answer) output_.append(device_.answer(*command));
    if (const auto skipped = commands_.take_skipped_count())
      diagnostic("skipped " + std::to_string(skipped) + " byte(s) that start no command");
  }

  // A connection starts with the first bytes received, not with the opening of the port. With a
  // script only the flag is set.
  void on_connect() {
    connected_ = true;
    if (scripted_) return;
    output_.append("MAC" + options_.mac + "\r\n");
    // The first reading comes one full interval after the connection, not at once.
    if (options_.interval_ms > 0) next_reading_ = Clock::now() + milliseconds(options_.interval_ms);
  }

  void send_due_reading() {
    if (!next_reading_ || Clock::now() < *next_reading_) return;
    // The count runs across reconnections. Dropping the schedule matters: a deadline left in the
    // past would give poll a timeout of 0 on every pass.
    if (options_.count && readings_sent_ >= *options_.count) {
      next_reading_.reset();
      return;
    }
    // Counts from the planned time, so small delays do not add up: with 100 ms, a reading planned
    // for 1000 and handled at 1030 is followed by one at 1100. Handled at 1250, the next is due at
    // 1250, and the missed ones are not made up.
    next_reading_ = std::max(*next_reading_ + milliseconds(options_.interval_ms), Clock::now());
    // A station that stopped reading gets no pile of old readings.
    if (output_.queued() > kMostQueuedBeforeReading) return;
    // Uses the count before it is raised, so reading 1 takes the first temperature and, with four
    // of them, reading 5 takes it again. A reading held back above uses up neither a number nor a
    // temperature.
    const std::string& temperature = options_.temps[readings_sent_ % options_.temps.size()];
    ++readings_sent_;
    output_.append(body_reading(readings_sent_, temperature) + device_.post_result());
  }

  static constexpr std::size_t kMostQueuedBeforeReading = 64 * 1024;

  const Options& options_;
  Pty pty_;
  Device device_;
  CommandReader commands_;
  Output output_;
  Fd signal_fd_;
  Fd slave_opens_;
  Fd record_;
  std::vector<Step> script_;
  const bool scripted_;
  std::size_t next_step_ = 0;
  // Set only while a sleep or wait step is the current one.
  std::optional<Clock::time_point> step_deadline_;
  // Empty while no reading is planned: before a connection, after a hang-up, with a script, with
  // interval 0, or once the count is reached.
  std::optional<Clock::time_point> next_reading_;
  std::uint64_t received_ = 0;
  std::uint64_t readings_sent_ = 0;
  bool connected_ = false;  // bytes have come from the station since the port was last hung up
  bool hung_up_ = false;    // no one has the slave open
};

int run(int argc, char** argv) {
  // Options and script are checked before the port is opened, so a usage error leaves no port or
  // link behind.
  const Options options = parse_options(argc, argv);
  std::vector<Step> script;
  if (!options.script_path.empty()) script = load_script(options.script_path);
  // If the reader of stdout or stderr has gone, writing fails with an error instead of killing the
  // process.
  signal(SIGPIPE, SIG_IGN);

  Pty pty = open_pty();
  // Copied because pty is moved into the simulator before the path is printed.
  const std::string port = pty.slave_path;
  // Declared before the simulator and so destroyed after it: the master closes first, then the
  // link goes.
  std::optional<PortLink> link;
  if (!options.link_path.empty()) link.emplace(options.link_path, port);
  Simulator simulator(options, std::move(pty), std::move(script));
  // Printed only when link, signal handling and open watch are all in place, so a reader may open
  // the port as soon as it sees this line.
  std::printf("PORT %s\n", port.c_str());
  // Into a pipe stdout is fully buffered, and without the flush the line would sit there while the
  // event loop runs.
  std::fflush(stdout);
  return simulator.run();
}

}  // namespace

int main(int argc, char** argv) {
  // argv may be empty or hold an empty name; the default name then stays.
  if (argc > 0 && argv[0][0] != '\0') program_name = std::filesystem::path(argv[0]).filename();
  try {
    return run(argc, argv);
  } catch (const UsageError& error) {
    diagnostic(error.what());
    std::fputs(usage().c_str(), stderr);
    return kExitUsage;
  } catch (const std::exception& error) {
    diagnostic(error.what());
    return kExitFailure;
  }
}
