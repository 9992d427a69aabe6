// The device simulator seen from the station's side of its pty, with plain POSIX, so the
// simulator is checked on its own before it is used to check the station.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sim_process.h"

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using namespace std::string_literals;

const std::string kMacLine = "MAC24:6F:28:AB:CD:EF\r\n";
const std::string kReadRequest = "\x55\xAA\x05\x01\x05"s;
// The s suffix keeps the zero byte inside the string; read as a plain char pointer, the text would
// end there.
const std::string kDefaultReport = "\x55\xAA\x09\x01\x00\x01\x77\x01\x82\n"s;
// The byte before the line feed is the checksum, the low byte of the sum of all bytes before it:
// 55+AA+06+02+00 is 0x107, which gives 07.
const std::string kAckSuccess = "\x55\xAA\x06\x02\x00\x07\n"s;
const std::string kAckFailure = "\x55\xAA\x06\x02\x01\x08\n"s;

// The station's end of the simulator's pty.
class RawPort {
 public:
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
  explicit RawPort(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    termios settings{};
    tcgetattr(fd_, &settings);
    // Without raw mode the terminal layer would hold input back until a line ends, echo it and
    // translate line endings, so exact bytes could not be compared.
    cfmakeraw(&settings);
    tcsetattr(fd_, TCSANOW, &settings);
  }
  ~RawPort() { ::close(fd_); }
  // The object owns the descriptor; a copy would close it a second time.
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  void write(std::string_view bytes) {
    // A short write counts as a failure. ASSERT leaves only this method, so the calling test runs
    // on.
    ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // What arrives until `count` bytes are in, the port fails, or nothing comes for `quiet`.
  std::string read(std::size_t count, milliseconds quiet = 2s) {
    std::string bytes;
    while (bytes.size() < count && !failed_) {
      pollfd readable{fd_, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>(quiet.count())) <= 0) break;
      char chunk[4096];
      const ssize_t got = ::read(fd_, chunk, std::min(sizeof chunk, count - bytes.size()));
      if (got <= 0)
        failed_ = true;
      else
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    return bytes;
  }
  std::string read_all_until_quiet(milliseconds quiet = 300ms) { return read(SIZE_MAX, quiet); }

  // The port failed: the simulator has hung up its end.
  bool failed() const { return failed_; }

 private:
  int fd_;
  bool failed_ = false;
};

// Asks and checks the answer's exact bytes.
void expect_answer(RawPort& port, std::string_view command, const std::string& answer) {
  port.write(command);
  // Reads just the expected number of bytes; any extra ones turn up in the next read, which is why
  // tests end with a check for silence.
  EXPECT_EQ(port.read(answer.size()), answer) << "answer to " << command;
}

class ConnectedSim : public ::testing::Test {
 protected:
  // The first request after the port opens is answered with the MAC line before the report. Taking
  // it here leaves the tests with plain answers.
  void SetUp() override { expect_answer(port_, kReadRequest, kMacLine + kDefaultReport); }

  // Declared before port_, which needs its path, and so destroyed after it.
  SimProcess sim_{std::vector<std::string>{}};
  RawPort port_{sim_.port()};
};

TEST_F(ConnectedSim, RmIsNotAnsweredAndTheSettingsFollowEveryAcceptedWrite) {
  port_.write("RMRM");
  EXPECT_EQ(port_.read_all_until_quiet(), "");

  struct Case {
    std::string write;
    std::string ack;
    std::string report_after;
  };
  const Case cases[] = {
      {"\x55\xAA\x09\x02\x01\x00\xE8\x03\xF6"s, kAckSuccess,
       "\x55\xAA\x09\x01\x01\x00\xE8\x03\xF5\n"s},
      // Unit 2, mode 3 and a bad checksum are refused and change nothing.
      {"\x55\xAA\x09\x02\x02\x01\x77\x01\x85"s, kAckFailure,
       "\x55\xAA\x09\x01\x01\x00\xE8\x03\xF5\n"s},
      {"\x55\xAA\x09\x02\x00\x03\x77\x01\x85"s, kAckFailure,
       "\x55\xAA\x09\x01\x01\x00\xE8\x03\xF5\n"s},
      {"\x55\xAA\x09\x02\x00\x01\x77\x01\x84"s, kAckFailure,
       "\x55\xAA\x09\x01\x01\x00\xE8\x03\xF5\n"s},
      // A report whose checksum byte is 0x0A already ends its line: no second LF.
      {"\x55\xAA\x09\x02\x00\x01\xFF\x01\x0B"s, kAckSuccess,
       "\x55\xAA\x09\x01\x00\x01\xFF\x01\x0A"s},
  };
  for (const Case& c : cases) {
    expect_answer(port_, c.write, c.ack);
    expect_answer(port_, kReadRequest, c.report_after);
  }
  EXPECT_EQ(port_.read_all_until_quiet(), "");
}

TEST_F(ConnectedSim, CommandsAreCutFromTheStreamHoweverTheyArrive) {
  // Several in one write, one split across writes, and junk between them.
  expect_answer(port_, "S:Home,P:secret|" + kReadRequest + "xyURL:http://h/p|",
                "Wifi Connected\r\n" + kDefaultReport + "Success\r\n");
  // The first byte of a request alone must be kept without an answer until the rest arrives.
  port_.write("\x55");
  EXPECT_EQ(port_.read_all_until_quiet(), "");
  expect_answer(port_, "\xAA\x05\x01\x05"s, kDefaultReport);
  // The same for a text command, cut inside its keyword; the URL that follows is empty and still
  // accepted.
  port_.write("UR");
  EXPECT_EQ(port_.read_all_until_quiet(), "");
  expect_answer(port_, "L:|", "Success\r\n");
}

// The station may close the port and open it again, as a new reader does.
TEST(DeviceSim, AnswersAgainOnceTheClosedPortIsReopened) {
  SimProcess sim({});
  for (int connection = 0; connection < 3; ++connection) {
    {
      // The inner block closes the port before the pause. Each new connection then gets the MAC
      // line again.
      RawPort port(sim.port());
      expect_answer(port, kReadRequest, kMacLine + kDefaultReport);
    }
    std::this_thread::sleep_for(200ms);  // lets the simulator see the hang-up before the next open
  }
}

struct ScanCase {
  std::string networks;
  std::string answer;
  friend void PrintTo(const ScanCase& c, std::ostream* out) {
    *out << "--networks \"" << c.networks << '"';
  }
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, AnswersWithTheListingTheStationExpects) {
  SimProcess sim({"--networks", GetParam().networks});
  RawPort port(sim.port());
  expect_answer(port, "WS", kMacLine + GetParam().answer);
}

std::string twelve_networks_answer() {
  std::string answer = "12 networks found\r\n";
  const char* channels[] = {"01", "06", "11"};
  for (int i = 1; i <= 12; ++i)
    answer += std::to_string(i) + " N" + std::to_string(i) + " " +
              std::to_string(-38 - ((i - 1) % 10) * 6) + "dBm ch:" + channels[(i - 1) % 3] + "\r\n";
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    DeviceSim, Scan,
    ::testing::Values(
        ScanCase{
            "Office,Guest,Lab",
            "3 networks found\r\n1 Office -38dBm ch:01\r\n2 Guest -44dBm ch:06\r\n3 Lab -50dBm ch:11\r\n"},
        ScanCase{"N1,N2,N3,N4,N5,N6,N7,N8,N9,N10,N11,N12", twelve_networks_answer()},
        ScanCase{"", "-2 networks found\r\n"}));

// The station lists a scan up to the first line that begins with the count line's first two
// bytes, cutting 8 bytes from each: only the last network line may match, and what remains of
// each is "<index> <ssid> <rssi>dBm".
TEST(DeviceSimScan, OnlyTheLastNetworkLineEndsTheListing) {
  for (const int count : {1, 9, 10, 11, 21, 99}) {
    std::string networks;
    for (int i = 1; i <= count; ++i) networks += (i > 1 ? ",Net" : "Net") + std::to_string(i);
    SimProcess sim({"--networks", networks});
    RawPort port(sim.port());
    port.write("WS");
    std::string answer = port.read_all_until_quiet();
    ASSERT_TRUE(answer.starts_with(kMacLine));
    answer.erase(0, kMacLine.size());

    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = answer.find('\n', start)) != std::string::npos;
         start = end + 1)
      lines.push_back(answer.substr(start, end + 1 - start));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(count) + 1) << answer;
    const std::string key = lines[0].substr(0, 2);
    for (int i = 1; i <= count; ++i) {
      const std::string& line = lines[i];
      EXPECT_EQ(line.starts_with(key), i == count) << line;
      const std::string shown = line.substr(0, line.size() - 8);
      EXPECT_TRUE(shown.starts_with(std::to_string(i) + " Net" + std::to_string(i) + " -") &&
                  shown.ends_with("dBm"))
          << shown;
    }
  }
}

struct WifiCase {
  std::vector<std::string> args;
  std::string credentials;
  std::string answer;
  std::string post_result;  // after each reading
  friend void PrintTo(const WifiCase& c, std::ostream* out) {
    for (const std::string& arg : c.args) *out << arg << ' ';
    *out << c.credentials;
  }
};

class WifiAndReadings : public ::testing::TestWithParam<WifiCase> {};

TEST_P(WifiAndReadings, ReadingsCycleThroughTheTemperaturesAndReportEachPost) {
  std::vector<std::string> args = {"--interval-ms", "150",      "--count",          "3",
                                   "--temps",       "36.52,40", "--wrong-password", "bad"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  SimProcess sim(args);
  RawPort port(sim.port());
  // Both commands are answered before the first reading is due.
  port.write(GetParam().credentials + "URL:http://host/post|");
  const std::string& post = GetParam().post_result;
  EXPECT_EQ(port.read_all_until_quiet(1s),
            kMacLine + GetParam().answer + "Success\r\n" + "T body 1 36.52 weak 0\r\n" + post +
                "T body 2 40 weak 0\r\n" + post + "T body 3 36.52 weak 0\r\n" + post);
}

// A post that works, one that fails, the password given as wrong, and empty credentials, which
// connect as well.
INSTANTIATE_TEST_SUITE_P(
    DeviceSim, WifiAndReadings,
    ::testing::Values(WifiCase{{}, "S:Home,P:good|", "Wifi Connected\r\n", "200\r\n"},
                      WifiCase{{"--post-fails"}, "S:Home,P:good|", "Wifi Connected\r\n", "-1\r\n"},
                      WifiCase{{}, "S:Home,P:bad|", "WiFi Disconnected\r\n", ""},
                      WifiCase{{}, "S:,P:|", "Wifi Connected\r\n", "200\r\n"}));

class TempDir : public ::testing::Test {
 protected:
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("device_sim_test_" + std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write_script(const std::string& text) {
    const auto path = dir_ / "script.txt";
    // The temporary stream closes at the end of the statement, so the script is complete before
    // the simulator opens it.
    std::ofstream(path) << text;
    return path.string();
  }
};

using DeviceSimScript = TempDir;

TEST_F(DeviceSimScript, SendsExactBytesRecordsWhatItGetsAndHangsUpOnClose) {
  const std::string record = (dir_ / "received.bin").string();
  SimProcess sim({"--no-answer", "--record", record, "--script",
                  write_script("# the station speaks first\n"
                               "wait 5\n"
                               "send Wifi Connected\\r\\n\n"
                               "hex 55 AA 0602 00 07 0a\n"
                               "repeat 3 a\\tb\\\\c\\x00\\xFF\\n\n"
                               "sleep 200\n"
                               "close\n")});
  RawPort port(sim.port());
  port.write(kReadRequest);
  EXPECT_EQ(port.read_all_until_quiet(2s), "Wifi Connected\r\n\x55\xAA\x06\x02\x00\x07\n"s +
                                               "a\tb\\c\0\xFF\n"s + "a\tb\\c\0\xFF\n"s +
                                               "a\tb\\c\0\xFF\n"s);
  EXPECT_TRUE(port.failed());
  EXPECT_EQ(sim.wait_for_exit(2s), 0);
  EXPECT_EQ(wait_for_file_bytes(record, kReadRequest.size(), 1s), kReadRequest);
}

TEST_F(DeviceSimScript, StillAnswersBesideTheScriptAndRecordsEveryByte) {
  const std::string record = (dir_ / "received.bin").string();
  SimProcess sim(
      {"--record", record, "--script", write_script("wait 7\nsend MAC00:00:00:00:00:01\\r\\n\n")});
  RawPort port(sim.port());
  // No automatic MAC in script mode: the script decides what the device says.
  expect_answer(port, kReadRequest, kDefaultReport);
  expect_answer(port, "RM", "MAC00:00:00:00:00:01\r\n");
  EXPECT_EQ(wait_for_file_bytes(record, 7, 1s), kReadRequest + "RM");
}

TEST_F(DeviceSimScript, ABadScriptLineStopsTheSimulatorBeforeItStarts) {
  // The first line is valid and the second has half a byte; the constructor must throw although
  // the script begins well.
  const std::string script = write_script("send ok\nhex 5\n");
  EXPECT_THROW(SimProcess({"--script", script}), std::runtime_error);
}

}  // namespace
