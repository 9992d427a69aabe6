#pragma once
// The soak run shared by bench/soak_bench and tests/device_link/soak_test: a paced stream of
// every kind of line (garbage and overlong lines among them, body readings mixed in) written
// to a pty that a real reader reads, with the dashboard applying every change; then the
// model's rows are checked against the database file. Header-only, so the bench needs no
// test library. The caller provides the QApplication, a working folder with a fresh
// database file at the station's database path and its spool open, and a built dashboard
// with an empty record table.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/app_state.h"
#include "device_link/line_framer.h"
#include "device_link/protocol.h"
#include "device_link/reader/reader.h"
#include "records/reading_rules.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "station_parts.h"
#include "listed_rows.h"
#include "process_figures.h"
#include "write_all.h"

namespace soak {

using Clock = std::chrono::steady_clock;

enum class Kind {
  Reading,
  Mac,
  WifiConnected,
  WifiDisconnected,
  ScanCountTwoDigit,
  ScanCountOneDigit,
  ScanError,
  NetworkLine,
  UrlSetSuccess,
  UrlPostSuccess,
  UrlPostFailure,
  ConfigurationReport,
  WriteAcknowledgement,
  InvalidFrame,
  Garbage,
  NearMiss,
  PlainText,
  Overlong,
};
inline constexpr int kKinds = static_cast<int>(Kind::Overlong) + 1;
inline constexpr std::array<const char*, kKinds> kKindNames = {
    "body reading",
    "MAC",
    "Wi-Fi connected",
    "Wi-Fi disconnected",
    "scan count (2 digits)",
    "scan count (1 digit)",
    "scan error",
    "network line",
    "URL set success",
    "URL post success",
    "URL post failure",
    "configuration report",
    "write acknowledgement",
    "invalid frame",
    "garbage bytes",
    "near miss",
    "plain text",
    "overlong (> 64 KiB)",
};

// The temperatures of the body readings: both sides of every band limit, the display's
// rounding cases, and values in between.
inline constexpr const char* kTemperatures[] = {
    "30.2",  "33.35", "35.1", "35.96", "35.99", "36.0",  "36.45", "36.5",
    "36.55", "36.6",  "37",   "37.26", "37.29", "37.3",  "37.5",  "37.96",
    "38.0",  "38.05", "38.2", "39.4",  "40",    "41.75", "44.9",  "36.5678"};
// Every near miss carries a temperature that no body reading uses.
inline constexpr const char* kNearMissTemperature = "77.7";
// The MAC text of the line that closes the run; regular MAC lines carry hex addresses.
inline constexpr const char* kEndMarker = "SOAK:END:MARK:000";

inline constexpr int kReadingEvery = 100;  // one line in a hundred is a body reading
inline constexpr long kOverlongEvery = 25'000;

// The lines of a run, the same for the same index every time.
class LineSource {
 public:
  explicit LineSource(unsigned seed = 2024) : random_(seed) {}

  std::string line(long index, Kind& kind) {
    if (index % kOverlongEvery == kOverlongEvery / 2) {
      kind = Kind::Overlong;
      return overlong();
    }
    if (index % kReadingEvery == kReadingEvery / 3) {
      kind = Kind::Reading;
      return reading();
    }
    static constexpr std::array<int, kKinds - 2> kWeights = {10, 4, 4, 2, 2, 1,  8,  4,
                                                             4,  4, 3, 3, 5, 20, 12, 14};
    static_assert(kWeights.size() == kKinds - 2);
    std::discrete_distribution<int> pick(kWeights.begin(), kWeights.end());
    kind = static_cast<Kind>(1 + pick(random_));
    switch (kind) {
      case Kind::Mac:
        return "MAC24:6F:28:" + hex_byte() + ":" + hex_byte() + ":" + hex_byte() + "\r\n";
      case Kind::WifiConnected:
        return one_of({"Wifi Connected\r\n", "Wifi Connected to Office\r\n"});
      case Kind::WifiDisconnected:
        return one_of({"WiFi Disconnected\r\n", "WiFi Disconnected\n"});
      case Kind::ScanCountTwoDigit:
        return std::to_string(10 + below(90)) + " networks found\r\n";
      case Kind::ScanCountOneDigit:
        return std::to_string(below(10)) + " networks found\r\n";
      case Kind::ScanError:
        return "-2 networks found\r\n";
      case Kind::NetworkLine:
        return std::to_string(below(100)) + ": Net" + std::to_string(below(1000)) + " (-" +
               std::to_string(40 + below(50)) + ")*  ch 6\r\n";
      case Kind::UrlSetSuccess:
        return "Success\r\n";
      case Kind::UrlPostSuccess:
        return "200\r\n";
      case Kind::UrlPostFailure:
        return "-1\r\n";
      case Kind::ConfigurationReport:
        return configuration_report();
      case Kind::WriteAcknowledgement:
        return frame({0x55, 0xAA, 0x06, 0x02, std::uint8_t(below(3))});
      case Kind::InvalidFrame:
        return invalid_frame();
      case Kind::Garbage:
        return garbage();
      case Kind::NearMiss:
        return near_miss();
      case Kind::PlainText:
        return "device log " + std::to_string(below(1'000'000)) + " ok\r\n";
      default:
        break;
    }
    throw std::logic_error("no such line kind");
  }

 private:
  int below(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(random_); }
  const char* one_of(std::initializer_list<const char*> texts) {
    return texts.begin()[below(static_cast<int>(texts.size()))];
  }
  std::string hex_byte() { return protocol::hex_text(std::string(1, char(below(256)))); }

  std::string reading() {
    const std::string temperature = kTemperatures[below(std::size(kTemperatures))];
    const std::string number = std::to_string(below(100'000));
    switch (below(3)) {
      case 0:
        return "T body " + number + " " + temperature + " weak 0\r\n";
      case 1:
        return "T body " + number + " " + temperature + " C weak -60\r\n";
      default:
        return "T body " + number + " " + temperature + " weak 1\n";
    }
  }

  // Frames without a 0x0A inside (it would cut them), ended as the simulator ends them.
  std::string frame(std::vector<std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    text += char(protocol::checksum(text));
    return text + "\r\n";
  }
  std::string configuration_report() {
    std::uint16_t alarm = 0;
    do alarm = std::uint16_t(300 + below(200));
    while ((alarm & 0xFF) == 0x0A);
    return frame({0x55, 0xAA, 0x09, 0x01, std::uint8_t(below(2)), std::uint8_t(below(3)),
                  std::uint8_t(alarm & 0xFF), std::uint8_t(alarm >> 8)});
  }
  std::string invalid_frame() {
    std::string bad = frame({0x55, 0xAA, 0x09, 0x01, 0x00, 0x01, 0x77, 0x01});
    switch (below(4)) {
      case 0:
        bad[8] = char(bad[8] + 1);
        return bad;  // checksum off
      case 1:
        return frame({0x55, 0xAA, 0x07, 0x01, 0x00, 0x01});  // length not 6 or 9
      case 2:
        return bad.substr(0, 6) + "\r\n";  // cut short
      default:
        return " " + bad;  // not at the line start
    }
  }
  std::string garbage() {
    std::string bytes(static_cast<std::size_t>(1 + below(200)), '\0');
    for (char& byte : bytes) {
      do byte = char(below(256));
      while (byte == '\n');
    }
    if (below(4) == 0) bytes[0] = '\0';
    if (below(4) == 0) bytes.back() = char(0xFF);
    return bytes + "\n";
  }
  std::string near_miss() {
    static const std::string t = kNearMissTemperature;
    const std::string misses[] = {
        "T body a " + t + " weak\r\n",
        "T body a " + t + "\r\n",
        "T  body a " + t + " weak b\r\n",
        "T body a " + t + "x weak b\r\n",
        "t body a " + t + " weak b\r\n",
        "T Body a " + t + " weak b\r\n",
        "T body a " + t + " weak\tb\r\n",
        "T body a " + t + " Weak b\r\n",
        "T body a  " + t + " weak b\r\n",
        "T body a " + t + " wea b\r\n",
        "Tbody a " + t + " weak b\r\n",
        "T body a inf weak b\r\n",
        "WiFi Connected\r\n",
        "Wifi  Connected\r\n",
        "Wifi Disconnected\r\n",
        "wifi Connected\r\n",
        "Succes\r\n",
        "20\r\n",
        "-\r\n",
        "MA C24:6F:28:00:00:00\r\n",
        "1 network found\r\n",
        "123 networks found\r\n",
    };
    return misses[below(std::size(misses))];
  }
  std::string overlong() {
    std::string bytes(LineFramer::kMaxLine + 1 + static_cast<std::size_t>(below(64 * 1024)), 'Z');
    for (std::size_t at = 0; at < bytes.size(); at += 97) bytes[at] = char(below(10));
    return bytes + "\n";
  }

  std::mt19937 random_;
};

struct RssSample {
  long lines = 0;  // lines written so far
  int rows = 0;    // rows listed so far
  long rss_kib = 0;
};

struct Result {
  long lines_sent = 0;
  long bytes_sent = 0;
  std::array<long, kKinds> sent_by_kind{};
  long device_bytes_received = 0;  // replies the station wrote (read requests, RM)
  double seconds = 0;
  bool finished = false;  // the end marker came through
  int rows = 0;           // readings the reader handled
  int unsaved_rows = 0;
  int unexplained_rows = 0;  // rows whose temperature no body reading sent
  std::size_t records_in_file = 0;
  std::string file_mismatch;  // empty when the rows and the file agree
  bool reader_running = false;
  bool indicator_c_red = false;
  long rss_start_kib = 0;
  long rss_end_kib = 0;
  std::vector<RssSample> rss;

  long readings_sent() const { return sent_by_kind[static_cast<int>(Kind::Reading)]; }
  long readings_dropped() const { return readings_sent() - rows; }
  double lines_per_second() const { return seconds > 0 ? lines_sent / seconds : 0; }
  // Memory added per listed row over the whole run (everything else should stay flat).
  double rss_growth_per_row_bytes() const {
    return rows > 0 ? double(rss_end_kib - rss_start_kib) * 1024 / rows : 0;
  }
};

// Runs the event loop, sleeping between checks, until done() holds or the time is up.
template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  QEventLoop loop;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (done() || Clock::now() > deadline) loop.quit();
  });
  tick.start(5);
  if (!done()) loop.exec();
  return done();
}

// The device side of the pty: raw, so every byte value passes unchanged.
class Device {
 public:
  Device() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
      throw std::runtime_error("cannot open a pseudo-terminal");
    slave_ = ptsname(master_);
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
    // The station's replies are read away so that they never block it.
    drainer_ = std::thread([this] {
      char buffer[4096];
      while (!stop_) {
        pollfd in{master_, POLLIN, 0};
        if (poll(&in, 1, 50) <= 0) continue;
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0)
          received_ += n;
        else
          usleep(1000);  // EIO until the station opens its side
      }
    });
  }
  ~Device() {
    stop_ = true;
    drainer_.join();
    ::close(master_);
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const std::string& slave_path() const { return slave_; }
  long received() const { return received_; }

  void send(const std::string& bytes) { write_all(master_, bytes); }

 private:
  int master_ = -1;
  std::string slave_;
  std::thread drainer_;
  std::atomic<bool> stop_{false};
  std::atomic<long> received_{0};
};

// What a row's TEMP can be for the readings sent, in either display unit.
inline bool sent_temperature(const std::string& temp) {
  for (const char* text : kTemperatures) {
    const double celsius = *protocol::parse_decimal(std::string(text).substr(0, 6));
    if (temp == display_text(celsius, 1) + "°C" || temp == display_text(celsius, 0) + "°F")
      return true;
  }
  return false;
}

// Writes `lines` lines at `lines_per_second` to a reader started here, then waits for the
// end marker and checks the rows against the file. on_sample sees the memory every
// `sample_every` lines.
inline Result run(StationParts& parts, long lines, int lines_per_second, long sample_every,
                  const std::function<void(const RssSample&)>& on_sample = {}) {
  Result result;
  RecordTableModel& model = *parts.dashboard.model;
  Device device;
  parts.reader.start(device.slave_path());
  // Settled: the reader is open and its start-up changes are on screen.
  wait_until([] { return false; }, std::chrono::milliseconds(300));
  result.rss_start_kib = process_figures::current_rss_kib();

  std::atomic<long> lines_sent{0};
  std::atomic<bool> marker_seen{false};
  const auto started = Clock::now();
  std::thread writer([&] {
    LineSource source;
    constexpr auto kTick = std::chrono::milliseconds(2);
    constexpr std::size_t kMaxChunk = 64 * 1024;
    long index = 0;
    while (index < lines) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
      const long due = std::min(lines, static_cast<long>(elapsed * lines_per_second) + 1);
      if (due <= index) {
        std::this_thread::sleep_for(kTick);
        continue;
      }
      std::string chunk;
      while (index < due && chunk.size() < kMaxChunk) {
        Kind kind;
        chunk += source.line(index++, kind);
        result.sent_by_kind[static_cast<int>(kind)] += 1;
      }
      device.send(chunk);
      result.bytes_sent += static_cast<long>(chunk.size());
      lines_sent = index;
    }
    // The end marker, again and again: a body reading's discard may drop one.
    const std::string marker = std::string("MAC") + kEndMarker + "\r\n";
    while (!marker_seen) {
      device.send(marker);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });

  long next_sample = sample_every;
  const auto sample = [&](long at_lines) {
    const RssSample taken{at_lines, model.rowCount(), process_figures::current_rss_kib()};
    result.rss.push_back(taken);
    if (on_sample) on_sample(taken);
  };
  // Generous: the writer paces itself, and a slow machine still gets the reader's backlog.
  const auto timeout =
      std::chrono::milliseconds(30'000 + 3 * 1000 * lines / std::max(1, lines_per_second));
  result.finished = wait_until(
      [&] {
        while (lines_sent >= next_sample && next_sample <= lines) {
          sample(next_sample);
          next_sample += sample_every;
        }
        return parts.dashboard.macshow1->text() == kEndMarker;
      },
      timeout);
  marker_seen = true;
  writer.join();
  result.seconds = std::chrono::duration<double>(Clock::now() - started).count();
  result.lines_sent = lines_sent;
  result.device_bytes_received = device.received();
  result.rss_end_kib = process_figures::current_rss_kib();

  result.reader_running = parts.reader.running();
  result.indicator_c_red =
      parts.dashboard.indicator_states[static_cast<int>(Indicator::C)] == IndicatorState::Red;
  result.rows = model.rowCount();
  // Every listed reading is safe in the spool; the writer moves the last ones into the file.
  wait_until(
      [&] {
        for (int row = 0; row < model.rowCount(); ++row)
          if (!model.row_at(row).saved) return false;
        return true;
      },
      std::chrono::milliseconds(60'000));
  for (int row = 0; row < model.rowCount(); ++row) {
    const TableRow& listed = model.row_at(row);
    if (!listed.saved) ++result.unsaved_rows;
    if (!sent_temperature(listed.stored.record.temp)) ++result.unexplained_rows;
  }
  const std::vector<StoredRecord> in_file = listed_rows::records_in(parts.state.database_path);
  result.records_in_file = in_file.size();
  result.file_mismatch = listed_rows::compare_with_file(model, in_file);
  // The device goes away: the reader ends before the caller tears the dashboard down.
  return result;
}

}  // namespace soak
