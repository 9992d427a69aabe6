// Exit while the disk is full and readings are held in memory: they go into the room the
// station kept at start-up and are saved first at the next start, each once; with no such
// room the operator is asked, and may keep the station running until the disk takes them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "records/records_test_support.h"
#include "records/store.h"
#include "shell/ending_signals.h"
#include "shell/station.h"
#include "support/com_through_dialog.h"
#include "support/pty_pair.h"
#include "support/small_disk.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kReadRequest("\x55\xAA\x05\x01\x05", 5);

class ExitWithReadingsHeld : public testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    disk_ = std::make_unique<SmallDisk>(outer_.path() / "station", "4m");
    if (!disk_->error().empty()) GTEST_SKIP() << disk_->error();
    inside_ = std::make_unique<WorkingFolder>(outer_.path() / "station");
    for (const char* name : {"Logo1.ico", "fullF1.jpg"})
      fs::copy_file(fs::path(STATION_ASSETS_DIR) / name, name);
  }
  void TearDown() override {
    device_.reset();
    station_.reset();
    inside_.reset();
    disk_.reset();
  }

  // A start as the entry point makes it, once its start box (if any) is read and closed.
  Station& start() {
    station_.reset();
    station_ = std::make_unique<Station>();
    EXPECT_EQ(station_->lock_folder(), "");
    EXPECT_EQ(station_->start_up(), 0);
    station_->window().show();
    QAction* com = com_test::settings_entry(&station_->window(), "COM");
    EXPECT_TRUE(
        pump_until([&] { return com->isEnabled() && station_->spool().count() == 0; }, 20'000));
    return *station_;
  }

  void connect() {
    device_ = std::make_unique<PtyPair>();
    station_->reader().start(device_->slave_path());
    ASSERT_EQ(device_->receive(kReadRequest.size(), 3s), kReadRequest);
  }

  // One reading, and its row.
  void read(const std::string& temperature) {
    const int rows = station_->dashboard().model->rowCount();
    device_->send("T body 1 " + temperature + " weak 0\r\n");
    ASSERT_TRUE(
        pump_until([&] { return station_->dashboard().model->rowCount() == rows + 1; }, 10'000));
  }

  void choose_exit() { com_test::settings_entry(&station_->window(), "Exit")->trigger(); }

  // What the station's run does after a close: its event loop ends. Without a loop the close
  // leaves Qt's quit flag set, and every box's loop after it would end at once.
  static void end_the_event_loop() {
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
  }

  static std::vector<std::string> stored_temperatures() {
    std::vector<std::string> temperatures;
    all_records("Mydatabase1.db",
                [&](const StoredRecord& r) { temperatures.push_back(r.record.temp); });
    return temperatures;
  }

  TempWorkDir outer_;
  std::unique_ptr<SmallDisk> disk_;
  std::unique_ptr<WorkingFolder> inside_;
  std::unique_ptr<Station> station_;
  std::unique_ptr<PtyPair> device_;
};

TEST_F(ExitWithReadingsHeld, TheyGoIntoTheRoomKeptAtStartAndTheNextStartSavesEachOnce) {
  records_test::MessageBoxCatcher boxes;
  start();
  connect();
  read("36.1");
  ASSERT_TRUE(pump_until([&] { return station_->spool().count() == 0; }));
  disk_->fill("filler");
  for (const char* temperature : {"36.2", "36.3", "36.4"}) read(temperature);
  ASSERT_TRUE(pump_until([&] { return station_->spool().held() == 3; }))
      << "the full disk took a reading: " << station_->spool().count() << " wait";

  choose_exit();
  EXPECT_TRUE(boxes.shown.empty()) << "nothing to ask: " << boxes.shown.front().text;
  end_the_event_loop();
  device_.reset();
  EXPECT_EQ(station_->shut_down(), 0);
  EXPECT_EQ(station_->spool().held(), 0u);

  fs::remove("filler");
  fs::remove("filler.tail");
  start();
  ASSERT_TRUE(pump_until([&] { return !boxes.shown.empty(); }));
  EXPECT_EQ(boxes.shown[0].text,
            "3 reading(s) that could not be saved before the station was last closed are now "
            "saved in Mydatabase1.db.");
  EXPECT_EQ(stored_temperatures(),
            (std::vector<std::string>{"36.1°C", "36.2°C", "36.3°C", "36.4°C"}));
  EXPECT_EQ(station_->dashboard().model->rowCount(), 4);
  station_->shut_down();
  start();
  EXPECT_EQ(stored_temperatures().size(), 4u) << "taken once only";
  EXPECT_EQ(boxes.shown.size(), 1u);
}

// The close button first, then Exit.
TEST_F(ExitWithReadingsHeld, WithNoRoomTheOperatorIsAskedAndMayKeepTheStationRunning) {
  start();
  connect();
  read("36.1");
  ASSERT_TRUE(pump_until([&] { return station_->spool().count() == 0; }));
  fs::remove("Mydatabase1.db.held");
  disk_->fill("filler");
  for (const char* temperature : {"36.2", "36.3"}) read(temperature);
  ASSERT_TRUE(pump_until([&] { return station_->spool().held() == 2; }));

  // The operator reads the question and keeps the station running.
  std::string asked;
  QTimer operator_;
  QObject::connect(&operator_, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    asked = box->text().toStdString();
    for (QAbstractButton* button : box->buttons())
      if (button->text() == "Keep running") button->click();
  });
  operator_.start(10);
  station_->window().close();  // the close button
  operator_.stop();
  EXPECT_NE(asked.find("2 reading(s) are not saved, and nothing on this disk can take them now"),
            std::string::npos)
      << asked;
  EXPECT_NE(asked.find("If the station ends now, these 2 reading(s) will be lost."),
            std::string::npos)
      << asked;
  EXPECT_TRUE(station_->window().isVisible()) << "the station runs on";
  EXPECT_TRUE(station_->reader().running());

  fs::remove("filler");
  fs::remove("filler.tail");
  ASSERT_TRUE(pump_until([&] { return station_->spool().count() == 0; }, 20'000))
      << "the held readings are saved once the disk takes them";
  records_test::MessageBoxCatcher boxes;
  choose_exit();
  EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front().text;
  end_the_event_loop();
  device_.reset();
  EXPECT_EQ(station_->shut_down(), 0);
  EXPECT_EQ(stored_temperatures(), (std::vector<std::string>{"36.1°C", "36.2°C", "36.3°C"}));
}

// In a child process, as the station's run: readings held with the disk full and no room
// kept, then SIGTERM. Returns the station's exit status, or 3 when the setting up failed.
int end_by_signal_with_readings_held_nowhere() {
  qt_app();
  TempWorkDir outer;
  int status = 3;
  {
    SmallDisk disk(outer.path() / "station", "4m");
    if (!disk.error().empty()) return 3;
    const WorkingFolder inside(outer.path() / "station");
    for (const char* name : {"Logo1.ico", "fullF1.jpg"})
      fs::copy_file(fs::path(STATION_ASSETS_DIR) / name, name);
    Station station;
    end_on_signals([&station](const std::string& name) { station.close(name + " received"); });
    if (station.start_up() != 0) return 3;
    station.window().show();
    PtyPair device;
    station.reader().start(device.slave_path());
    if (device.receive(kReadRequest.size(), 3s) != kReadRequest) return 3;
    fs::remove("Mydatabase1.db.held");
    disk.fill("filler");
    for (const std::size_t held : {1u, 2u}) {
      device.send("T body 1 36." + std::to_string(held + 1) + " weak 0\r\n");
      if (!pump_until([&] { return station.spool().held() == held; }, 10'000)) return 3;
    }
    kill(getpid(), SIGTERM);
    QApplication::exec();
    status = station.shut_down();
  }
  return status;
}

TEST(EndingSignalWithReadingsHeld, NamesEachReadingLostOnStderrAndEndsWithStatusZero) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(end_by_signal_with_readings_held_nowhere()), testing::ExitedWithCode(0),
              "lost reading: [0-9-]+ [0-9:]+ 36\\.2°C\n.*lost reading: [0-9-]+ [0-9:]+ 36\\.3°C\n");
}

}  // namespace
