#include "device_link/reader/reader.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <cerrno>
#include <fstream>
#include <thread>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "common/diagnostics.h"
#include "device_link/ui/com_dialog.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/tick_states.h"
#include "device_settings/ui/wifi_dialog.h"
#include "records/reading_spool.h"
#include "records/store.h"
#include "shell/station_window.h"
#include "shell/ui/dashboard.h"
#include "shell/station.h"
#include "support/station_parts.h"
#include "support/pty_pair.h"
#include "support/qt_app.h"
#include "support/eventually.h"
#include "support/recording_screen.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;

namespace {

const std::string kReadRequest("\x55\xAA\x05\x01\x05", 5);

// One dashboard and one COM window for the whole program, as in the station.
class StationScreen : public ::testing::Environment {
 public:
  void SetUp() override {
    qt_app();
    dir = std::make_unique<TempWorkDir>();
    dir->add_pictures();
    create_database(parts.state.database_path);
    parts.spool.open(parts.state.database_path);
    main_window = new QWidget;
    parts.dashboard.build(main_window);
    parts.dashboard.build_record_table();
    keep_saving_waiting_readings(parts.spool, *parts.dashboard.model,
                                 parts.screen.unsaved_notice());
    com = new QWidget;
    portcon = new QLabel("Not connected", com);
    parts.dialogs.com.make_current(com, ComWidgets{portcon});
  }
  std::unique_ptr<TempWorkDir> dir;
  StationParts parts;
  QWidget* main_window = nullptr;
  QWidget* com = nullptr;
  QLabel* portcon = nullptr;
};
StationScreen* station =
    static_cast<StationScreen*>(::testing::AddGlobalTestEnvironment(new StationScreen));

// A reader with the station's parts, as the COM dialog's OK starts one.
void start_reader_on(const std::string& port) { station->parts.reader.start(port); }

void queue_command(const std::string& hex_text) {
  station->parts.state.device.queue_command(hex_text);
}

IndicatorState indicator(Indicator which) {
  return station->parts.dashboard.indicator_states[static_cast<int>(which)];
}

int tile_count(ValueTile tile) {
  return station->parts.dashboard.value_tiles[static_cast<int>(tile)]->text().toInt();
}

int listed_rows() { return station->parts.dashboard.model->rowCount(); }

std::size_t records_in_file() {
  std::size_t count = 0;
  all_records(station->parts.state.database_path, [&](const StoredRecord&) { ++count; });
  return count;
}

// A reader opened the port and asked for the configuration. The event loop runs meanwhile,
// since a replacement is launched from it.
bool asks_configuration(PtyPair& port) {
  std::string first_bytes;
  pump_until(
      [&] {
        first_bytes += port.receive(5 - first_bytes.size(), std::chrono::milliseconds(10));
        return first_bytes.size() >= 5;
      },
      10000);
  return first_bytes == kReadRequest;
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
    // Connected: the first write is the read-configuration request.
    start_reader_on(device.slave_path());
    ASSERT_EQ(device.receive(5, 3s), kReadRequest);
    ASSERT_TRUE(pump_until([] { return station->portcon->text() == "Connected"; }));
  }
  void TearDown() override {
    device.close_master();
    EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
  }
  // Waits until the reader has handled everything sent so far and its changes are on screen:
  // the second answer comes only once the reader has finished the read before, its changes
  // posted, which the UI thread then applies.
  void settle() {
    for (int trip = 0; trip < 2; ++trip) {
      queue_command("524D");
      device.send("sync\n");
      ASSERT_EQ(device.receive(2, 10s), "RM");
    }
    QCoreApplication::processEvents();
  }
  PtyPair device;
};

TEST_F(ReaderTest, EveryLineTurnsCYellowAndDBlue) {
  device.send("no rule matches this\r\n");
  EXPECT_TRUE(pump_until([] {
    return indicator(Indicator::C) == IndicatorState::Yellow &&
           indicator(Indicator::D) == IndicatorState::Blue;
  }));
}

TEST_F(ReaderTest, AQueuedCommandWaitsForTheDevicesNextLine) {
  queue_command("5753");
  EXPECT_EQ(device.receive_for(400ms), "");
  device.send("MAC24:6F:28:AB:CD:EF\r\n");
  EXPECT_EQ(device.receive(2, 3s), "WS");
  EXPECT_TRUE(
      pump_until([] { return station->parts.dashboard.macshow1->text() == "24:6F:28:AB:CD:EF"; }));
}

TEST_F(ReaderTest, OfTwoCommandsQueuedBeforeTheNextLineOnlyTheLastGoesOut) {
  queue_command("55AA050105");
  queue_command("5753");
  device.send("line\n");
  EXPECT_EQ(device.receive_for(500ms), "WS");
}

TEST_F(ReaderTest, ASendClearsTheTicksAndTheOpenDialogsFields) {
  QWidget config;
  QLineEdit alarm_entry("37.5", &config);
  QLabel read_status("Success", &config), write_status("Fail", &config);
  station->parts.dialogs.device_configuration.current.make_current(
      &config, DeviceConfigWidgets{&alarm_entry, &read_status, &write_status});
  station->parts.dialogs.device_configuration.ticks.set(Tick::Body, true);
  station->parts.dialogs.device_configuration.ticks.set(Tick::Celsius, true);

  queue_command("55AA050105");
  device.send("line\n");
  ASSERT_EQ(device.receive(5, 3s), kReadRequest);
  EXPECT_TRUE(
      pump_until([&] { return alarm_entry.text().isEmpty() && read_status.text().isEmpty(); }));
  EXPECT_TRUE(write_status.text().isEmpty());
  EXPECT_FALSE(station->parts.dialogs.device_configuration.ticks.get(Tick::Body));
  EXPECT_FALSE(station->parts.dialogs.device_configuration.ticks.get(Tick::Celsius));
}

TEST_F(ReaderTest, ChangesAimedAtAClosedDialogAreDropped) {
  auto* config = new QWidget;
  auto* read_status = new QLabel("Success", config);
  station->parts.dialogs.device_configuration.current.make_current(
      config, DeviceConfigWidgets{new QLineEdit(config), read_status, read_status});
  delete config;  // the operator closed it
  station->parts.dialogs.device_configuration.ticks.set(Tick::Surface, true);
  queue_command("55AA050105");
  device.send("line\n");
  ASSERT_EQ(device.receive(5, 3s), kReadRequest);
  // The ticks are program-wide and still follow; nothing else is there to change.
  EXPECT_TRUE(pump_until(
      [] { return !station->parts.dialogs.device_configuration.ticks.get(Tick::Surface); }));
}

TEST_F(ReaderTest, UnpluggingTurnsCRedAndEndsTheReaderWhileTheDialogStaysConnected) {
  device.send("line\n");
  ASSERT_TRUE(pump_until([] { return indicator(Indicator::C) == IndicatorState::Yellow; }));
  device.close_master();
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
  EXPECT_TRUE(pump_until([] { return indicator(Indicator::C) == IndicatorState::Red; }));
  EXPECT_EQ(station->portcon->text(), "Connected");
}

TEST_F(ReaderTest, AnUnpluggedDeviceIsNoticedInWordsUntilAReaderRunsAgain) {
  const QLabel* notice = station->parts.dashboard.device_notice;
  // The reader this test started clears what an earlier test's unplugging left.
  ASSERT_TRUE(pump_until([&] { return !notice->isVisibleTo(station->main_window); }));
  device.send("line\n");
  ASSERT_TRUE(pump_until([] { return indicator(Indicator::C) == IndicatorState::Yellow; }));
  const std::time_t before = wall_clock_now();
  device.close_master();
  ASSERT_TRUE(pump_until([&] { return notice->isVisibleTo(station->main_window); }));
  const QString text = notice->text();
  EXPECT_TRUE(text.startsWith("The device is not connected (since ")) << text.toStdString();
  // The time of the failure, to the second, on either side of a second's turn.
  EXPECT_TRUE(text.contains(QString::fromStdString(time_text(before))) ||
              text.contains(QString::fromStdString(time_text(before + 1))))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QString::fromStdString(date_text(before))));
  EXPECT_TRUE(text.contains("the last reading before that"));
  EXPECT_TRUE(text.contains("Settings \u2192 COM"));
  EXPECT_EQ(notice->palette().color(QPalette::Window), QColor("#ff0000"));
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));

  PtyPair plugged_in;
  start_reader_on(plugged_in.slave_path());
  ASSERT_TRUE(asks_configuration(plugged_in));
  EXPECT_TRUE(pump_until([&] { return !notice->isVisibleTo(station->main_window); }));
  EXPECT_EQ(notice->text(), "");
  plugged_in.close_master();
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
}

TEST_F(ReaderTest, ASecondOkOnTheSamePortChangesNothing) {
  start_reader_on(device.slave_path());
  EXPECT_EQ(device.receive_for(500ms), "");
  EXPECT_TRUE(station->parts.reader.running());
  device.send("MAC00:11:22:33:44:55\r\n");
  EXPECT_TRUE(
      pump_until([] { return station->parts.dashboard.macshow1->text() == "00:11:22:33:44:55"; }));
}

TEST_F(ReaderTest, ALineOverTheLimitIsDroppedWholeAndTheNextLineIsHandled) {
  queue_command("5753");
  device.send("MAC" + std::string(1 << 20, 'Z') + "\n");
  // Had the run formed a line, the queued command would have gone out after it.
  EXPECT_EQ(device.receive_for(1500ms), "");
  device.send("MAC66:55:44:33:22:11\r\n");
  EXPECT_EQ(device.receive(2, 3s), "WS");
  EXPECT_TRUE(
      pump_until([] { return station->parts.dashboard.macshow1->text() == "66:55:44:33:22:11"; }));
}

TEST_F(ReaderTest, OkForAnotherPortReplacesTheRunningReader) {
  PtyPair other;
  start_reader_on(other.slave_path());
  // The new reader starts from the UI's event loop once the old one has ended.
  std::string first_bytes;
  pump_until([&] {
    first_bytes += other.receive(5 - first_bytes.size(), 10ms);
    return first_bytes.size() >= 5;
  });
  EXPECT_EQ(first_bytes, kReadRequest);
  // The old reader has let go of its port: nothing it reads changes the screen any more.
  device.send("MACAA:AA:AA:AA:AA:AA\r\n");
  other.send("MACBB:BB:BB:BB:BB:BB\r\n");
  EXPECT_TRUE(
      pump_until([] { return station->parts.dashboard.macshow1->text() == "BB:BB:BB:BB:BB:BB"; }));
  pump_until([] { return false; }, 300);
  EXPECT_EQ(station->parts.dashboard.macshow1->text(), "BB:BB:BB:BB:BB:BB");
  other.close_master();
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
}

TEST_F(ReaderTest, AReadingInFlightAtTheHandOverIsListedAndCounted) {
  const int rows = listed_rows();
  const int normal = tile_count(ValueTile::Normal);
  const int total = tile_count(ValueTile::TotalReading);
  const std::size_t stored = records_in_file();
  device.send("T body 1 36.6 weak 0\r\n");
  // The reader has saved the reading and the UI has applied nothing of it yet when OK is
  // pressed for another port.
  ASSERT_TRUE(eventually([&] { return records_in_file() == stored + 1; }, 60s, 2ms));
  PtyPair other;
  start_reader_on(other.slave_path());
  ASSERT_TRUE(asks_configuration(other));

  EXPECT_TRUE(pump_until([&] { return listed_rows() == rows + 1; }));
  ASSERT_EQ(listed_rows(), rows + 1);
  EXPECT_EQ(station->parts.dashboard.model->row_at(0).stored.record.temp, "36.6°C");
  EXPECT_TRUE(station->parts.dashboard.model->row_at(0).saved);
  EXPECT_EQ(tile_count(ValueTile::Normal), normal + 1);
  EXPECT_EQ(tile_count(ValueTile::TotalReading), total + 1);
  EXPECT_EQ(tile_count(ValueTile::TotalPerson), total + 1);
  EXPECT_EQ(station->parts.dashboard.tempshow1->text(), "36.6");
  other.close_master();
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
}

TEST_F(ReaderTest, AHandOverToAPortThatDoesNotOpenShowsThatNoReaderRuns) {
  device.send("line\n");
  ASSERT_TRUE(pump_until([] { return indicator(Indicator::C) == IndicatorState::Yellow; }));
  start_reader_on((station->dir->path() / "no-such-port").string());
  EXPECT_TRUE(pump_until([] {
    return !station->parts.reader.running() && indicator(Indicator::C) == IndicatorState::Red &&
           station->portcon->text() == "Not connected";
  }));
  // The old reader let go of its port: a new OK for it connects again.
  start_reader_on(device.slave_path());
  EXPECT_TRUE(asks_configuration(device));
  EXPECT_TRUE(pump_until([] { return station->portcon->text() == "Connected"; }));
}

TEST_F(ReaderTest, AMacLineWithMarkupShowsItsCharactersLiterally) {
  // As written wider than the tile, which fits any address; as markup narrower.
  const QString markup = "<i>WWWWWWWWW</i>";
  device.send("MAC" + markup.toStdString() + "\r\n");
  QLabel* mac = station->parts.dashboard.macshow1;
  ASSERT_TRUE(pump_until([&] { return mac->text() == markup; }));
  // Read as markup the text would take the width of nine italic Ws.
  QLabel as_written, as_markup;
  for (QLabel* label : {&as_written, &as_markup}) {
    label->setFont(mac->font());
    label->setText(markup);
  }
  as_written.setTextFormat(Qt::PlainText);
  as_markup.setTextFormat(Qt::RichText);
  ASSERT_NE(as_written.sizeHint().width(), as_markup.sizeHint().width());
  EXPECT_EQ(mac->sizeHint().width(), as_written.sizeHint().width());
}

TEST_F(ReaderTest, ATemperatureShowsWhileAnotherProgramHoldsTheFilesWriteLock) {
  QProcess holder;
  holder.start("sqlite3", {QString::fromStdString(station->parts.state.database_path)});
  ASSERT_TRUE(holder.waitForStarted(10000));
  holder.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
  QByteArray said;
  for (int i = 0; i < 100 && !said.contains("held"); ++i) {
    holder.waitForReadyRead(100);
    said += holder.readAllStandardOutput();
  }
  ASSERT_TRUE(said.contains("held")) << holder.readAllStandardError().toStdString();

  const int rows = listed_rows();
  device.send("T body 1 35.3 weak 0\r\n");
  // Shown and listed at once: the reading goes to the spool, and only the writer's move
  // waits for the lock.
  EXPECT_TRUE(
      pump_until([] { return station->parts.dashboard.tempshow1->text() == "35.3"; }, 4000));
  EXPECT_TRUE(pump_until([&] { return listed_rows() == rows + 1; }, 4000));
  EXPECT_EQ(station->parts.dashboard.model->row_at(0).stored.record.temp, "35.3°C");
  EXPECT_FALSE(station->parts.dashboard.model->row_at(0).saved);

  holder.write("COMMIT;\n.quit\n");
  holder.closeWriteChannel();
  EXPECT_TRUE(holder.waitForFinished(10000));
  EXPECT_TRUE(pump_until([&] { return station->parts.dashboard.model->row_at(0).saved; }, 10000));
  const auto in_file = record_by_rowid(station->parts.state.database_path,
                                       station->parts.dashboard.model->row_at(0).stored.rowid);
  ASSERT_TRUE(in_file);
  EXPECT_EQ(in_file->record.temp, "35.3°C");
}

TEST_F(ReaderTest, WhileAReaderIsBeingReplacedTheNewestOkDecidesThePort) {
  PtyPair other;
  start_reader_on(other.slave_path());
  start_reader_on(device.slave_path());  // changed their mind before the old reader ended
  std::string again;
  pump_until([&] {
    again += device.receive(5 - again.size(), 10ms);
    return again.size() >= 5;
  });
  EXPECT_EQ(again, kReadRequest);
  EXPECT_EQ(other.receive_for(300ms), "");
}

}  // namespace

namespace {

// An unplug just as OK is pressed for another port: whichever way the old reader ends, and
// whenever, the new one opens its port.
TEST(ReaderHandOver, AReaderEndingByItselfAtTheHandOverStillLetsTheNextOneOpen) {
  for (int round = 0; round < 60; ++round) {
    ASSERT_TRUE(pump_until([] { return !station->parts.reader.running(); }, 10000));
    auto unplugged = std::make_unique<PtyPair>();
    start_reader_on(unplugged->slave_path());
    ASSERT_TRUE(asks_configuration(*unplugged)) << "round " << round;
    PtyPair next;
    unplugged->close_master();
    if (round % 3 == 2) {
      // The old reader has ended, but the UI has not heard of it yet.
      ASSERT_TRUE(eventually([] { return !station->parts.reader.running(); }, 60s, 50us));
    } else {
      // Somewhere in its ending: a different moment each round.
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::microseconds(100 * (round % 20));
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    start_reader_on(next.slave_path());
    EXPECT_TRUE(asks_configuration(next)) << "round " << round;
    next.close_master();
  }
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }, 10000));
}

// Parts that go while their reader runs take it with them: it is stopped and joined, what it
// posted is dropped unapplied, and its port is free for the next reader.
TEST(DeviceReaderOwner, GoingWhileTheReaderRunsStopsItAndFreesItsPort) {
  PtyPair device;
  {
    StationParts parts;
    parts.reader.start(device.slave_path());
    ASSERT_TRUE(asks_configuration(device));
    parts.state.device.queue_command("524D");
    device.send("MAC12:34:56:78:9A:BC\r\n");
    // The MAC line is handled, its change posted and not applied yet.
    ASSERT_EQ(device.receive(2, std::chrono::seconds(3)), "RM");
  }
  // The changes it posted and its end, still queued, find nothing of it.
  QCoreApplication::processEvents();
  StationParts next;
  next.reader.start(device.slave_path());
  EXPECT_TRUE(asks_configuration(device)) << "the port was not let go";
  device.close_master();
  EXPECT_TRUE(pump_until([&] { return !next.reader.running(); }));
}

// A reader that ended by itself keeps what it posted, even when OK is pressed right away.
TEST(ReaderEnd, ChangesPostedBeforeAReaderEndsSurviveTheNextOk) {
  ASSERT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
  auto first = std::make_unique<PtyPair>();
  start_reader_on(first->slave_path());
  ASSERT_EQ(first->receive(5, std::chrono::seconds(3)), kReadRequest);
  queue_command("524D");
  first->send("MAC12:34:56:78:9A:BC\r\n");
  ASSERT_EQ(first->receive(2, std::chrono::seconds(3)), "RM");  // the MAC line is handled
  first->close_master();
  // Without letting the UI apply anything yet, wait for the reader to end, then press OK.
  ASSERT_TRUE(eventually([] { return !station->parts.reader.running(); }, 60s, 5ms));
  PtyPair second;
  start_reader_on(second.slave_path());
  EXPECT_TRUE(
      pump_until([] { return station->parts.dashboard.macshow1->text() == "12:34:56:78:9A:BC"; }));
  second.close_master();
  EXPECT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
}

// Every write fails as on a full disk, and leaves errno as such a failed write does.
class FullDiskSink : public ReadingSink {
 public:
  StoreOutcome store(const Record&) override {
    errno = ENOSPC;
    return {false, true, kFirstHeldTicket, "No space left on device"};
  }
  std::string spool_file() const override { return "full.spool"; }
};

TEST(PulledCable, IsLoggedWithThePortsOwnErrorNotTheDisksLast) {
  ASSERT_TRUE(pump_until([] { return !station->parts.reader.running(); }));
  StationParts& parts = station->parts;
  FullDiskSink full_disk;
  RecordingScreen screen;
  DeviceReader reader({parts.state.device, parts.state.reader, full_disk, parts.waiting_room},
                      screen);
  ASSERT_TRUE(open_station_log());
  PtyPair device;
  reader.start(device.slave_path());
  ASSERT_EQ(device.receive(5, 3s), kReadRequest);
  device.send("T body 1 36.6 weak 0\r\n");
  ASSERT_TRUE(pump_until([&] { return screen.rows.size() == 1; })) << "the reading was held";
  device.close_master();
  ASSERT_TRUE(pump_until([&] { return !reader.running(); }));
  close_station_log();
  std::ifstream log("logs/station.log");
  std::string failure;
  for (std::string line; std::getline(log, line);)
    if (line.find("serial failure on " + device.slave_path()) != std::string::npos) failure = line;
  EXPECT_NE(failure.find("the line hung up"), std::string::npos) << failure;
  EXPECT_EQ(failure.find("No space left"), std::string::npos) << failure;
}

}  // namespace
