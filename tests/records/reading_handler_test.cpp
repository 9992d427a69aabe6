// Body reading lines through the reader's pass into a real database file, with the screen
// changes recorded instead of posted.

#include "records/handlers/reading_handler.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/date_time_text.h"
#include "records/reading_spool.h"
#include "records/store.h"
#include "support/recorded_pass.h"

namespace {

// Runs body lines through handle_line against a real database and spool, then compares what the
// handler did to the screen with what ended up stored. The fixture builds one context over a
// recording screen, a recording port, the shared state and the spool, and the database is created
// before the spool is opened on it. Each received line starts a fresh list of screen calls, while
// rows, counters and discards build up over a test. The handler leaves its readings in the spool,
// so a test has to move them into the database before it can look at the records.
const std::string kFile = "Mydatabase1.db";

// The temperature is the fourth field: "36.5" gives "T body 7 36.5 weak 0" and a line end.
std::string body_line(const std::string& temperature) {
  return "T body 7 " + temperature + " weak 0\r\n";
}

// What the database holds once the writer moved the spool's readings.
std::vector<StoredRecord> stored_records(ReadingSpool& spool) {
  spool.move_waiting();
  std::vector<StoredRecord> found;
  all_records(kFile, [&](const StoredRecord& r) { found.push_back(r); });
  return found;
}

class ReadingHandlerTest : public ::testing::Test, protected RecordedPass {
 protected:
  void SetUp() override {
    create_database(kFile);
    spool.open(kFile);
    state.database_path = kFile;
  }

  void receive(const std::string& temperature) {
    // Only the calls are cleared, so an index into them counts from the start of this line's pass;
    // screen.rows keeps the rows of earlier lines.
    screen.calls.clear();
    handle_line(body_line(temperature), context);
  }

  void use_fahrenheit() {
    // The lock ends with this function, so it is no longer held when receive runs the handler.
    std::lock_guard lock(state.device.mirror_mutex);
    state.device.mirror.unit_flag = 0;
    state.device.mirror.log_unit = "°F";
  }
};

TEST_F(ReadingHandlerTest, OneReadingChangesTheScreenInStepOrderThenTheReaderFinishesTheLine) {
  receive("36.5");
  const std::vector<std::string> expected = {"indicator C yellow",       "indicator D yellow",
                                             "indicator D blue",         "post_url_status ",
                                             "temperature 36.5 #58ff42", "tile Normal 1",
                                             "row 36.5°C NORMAL",        "tile TotalReading 1",
                                             "tile TotalPerson 1",       "show_identity_captions"};
  EXPECT_EQ(screen.calls, expected);
  EXPECT_EQ(port.discards, 1);
}

TEST_F(ReadingHandlerTest, EachReadingIsStoredAndListedWithItsBandStyleCountsAndTotals) {
  const struct {
    std::string text;
    std::string temp;
    std::string status;
    std::string colour;
    std::string background;
    std::string foreground;
    std::string band_tile;
  } readings[] = {
      {"35.1", "35.1°C", "LOW", "#ff7ff4", "#ff7ff4", "", "tile Low 1"},
      {"36.0", "36.0°C", "NORMAL", "#58ff42", "#58ff42", "", "tile Normal 1"},
      {"37.3", "37.3°C", "SLIGHT", "#fffc00", "#fffc00", "", "tile Slight 1"},
      {"38.0", "38.0°C", "HIGH", "#ff0000", "#ff0000", "white", "tile High 1"},
      {"37.26", "37.3°C", "NORMAL", "#58ff42", "#58ff42", "", "tile Normal 2"},
      {"38.05", "38.0°C", "HIGH", "#ff0000", "#ff0000", "white", "tile High 2"},
  };
  const std::time_t before = std::time(nullptr);
  int total = 0;
  for (const auto& r : readings) {
    SCOPED_TRACE(r.text);
    receive(r.text);
    ++total;
    ASSERT_EQ(screen.calls.size(), 10u);
    EXPECT_EQ(screen.calls[4], "temperature " + r.temp.substr(0, 4) + " " + r.colour);
    EXPECT_EQ(screen.calls[5], r.band_tile);
    EXPECT_EQ(screen.calls[7], "tile TotalReading " + std::to_string(total));
    EXPECT_EQ(screen.calls[8], "tile TotalPerson " + std::to_string(total));
    const TableRow& row = screen.rows.back();
    // Saved straight into the database, with no writer running: the row has its rowid.
    EXPECT_TRUE(row.saved && row.written);
    EXPECT_TRUE(row.save_error.empty());
    EXPECT_GT(row.stored.rowid,
              screen.rows.size() > 1 ? screen.rows[screen.rows.size() - 2].stored.rowid : 0);
    EXPECT_EQ(row.style.background, r.background);
    EXPECT_EQ(row.style.foreground, r.foreground);
  }
  const std::time_t after = std::time(nullptr);

  const auto stored = stored_records(spool);
  ASSERT_EQ(stored.size(), std::size(readings));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(readings[i].text);
    const Record& record = stored[i].record;
    EXPECT_EQ(record.employee_id, "GUEST");
    EXPECT_EQ(record.name, "NAME");
    EXPECT_EQ(record.contact, "CONTACT");
    EXPECT_EQ(record.temp, readings[i].temp);
    EXPECT_EQ(record.status, readings[i].status);
    if (date_text(before) == date_text(after)) {  // not across midnight
      EXPECT_EQ(record.date, date_text(before));
      EXPECT_GE(record.time, time_text(before));
      EXPECT_LE(record.time, time_text(after));
    }
    // The listed row is that record.
    EXPECT_EQ(screen.rows[i].stored.record.temp, record.temp);
    EXPECT_EQ(screen.rows[i].stored.record.time, record.time);
    EXPECT_EQ(screen.rows[i].stored.record.date, record.date);
  }
  const BandCounters& counters = state.reader.counters;
  EXPECT_EQ(counters.low_count, 1);
  EXPECT_EQ(counters.normal_count, 2);
  EXPECT_EQ(counters.slight_count, 1);
  EXPECT_EQ(counters.high_count, 2);
}

TEST_F(ReadingHandlerTest, FahrenheitFromTheMirrorIsShownStoredAndListedWithItsSuffix) {
  use_fahrenheit();
  receive("36.5");
  EXPECT_EQ(screen.calls[4], "temperature 97.7 #58ff42");
  receive("38.1");
  // 38.1 °C is 100.58 °F, and the text is cut to four characters, which leaves "100." with its
  // point. The same cut text is stored and listed.
  EXPECT_EQ(screen.calls[4], "temperature 100. #ff0000");

  const auto stored = stored_records(spool);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].record.temp, "97.7°F");
  EXPECT_EQ(stored[0].record.status, "NORMAL");
  EXPECT_EQ(stored[1].record.temp, "100.°F");
  EXPECT_EQ(stored[1].record.status, "HIGH");
  EXPECT_EQ(screen.rows[1].stored.record.temp, "100.°F");
}

TEST_F(ReadingHandlerTest, AReadingNeitherFileTakesIsStillShownCountedAndListedMarkedAndReported) {
  const std::string spool_file = spool_path(kFile);
  const struct {
    const char* what;
    std::function<void()> break_spool;
    std::string engine_text;
  } cases[] = {
      {"not a database",
       [&] { std::ofstream(spool_file, std::ios::trunc) << std::string(4096, 'x'); },
       "file is not a database"},
      {"a folder in its place",
       [&] {
         std::filesystem::remove(spool_file);
         std::filesystem::create_directory(spool_file);
       },
       "unable to open database file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.break_spool();
    // Nor does the database, which would take it straight.
    std::filesystem::rename(kFile, "aside.db");
    std::filesystem::create_directory(kFile);
    receive("38.2");
    const std::vector<std::string> expected = {
        "post_url_status ",
        "temperature 38.2 #ff0000",
        "tile High " + std::to_string(state.reader.counters.high_count),
        "row 38.2°C HIGH",
        "unsaved " + c.engine_text,
        "tile TotalReading " + std::to_string(state.reader.counters.total()),
        "tile TotalPerson " + std::to_string(state.reader.counters.total()),
        "show_identity_captions"};
    EXPECT_EQ(std::vector<std::string>(screen.calls.begin() + 3, screen.calls.end()), expected);
    const TableRow& unsaved = screen.rows.back();
    EXPECT_FALSE(unsaved.saved);
    EXPECT_EQ(unsaved.save_error, c.engine_text);
    // Held in memory, it still has a ticket, by which it loses its mark once it is saved.
    EXPECT_GE(unsaved.waiting, static_cast<std::uint64_t>(kFirstHeldTicket));
    EXPECT_EQ(unsaved.stored.record.status, "HIGH");
    EXPECT_EQ(port.discards, static_cast<int>(screen.rows.size()));
    EXPECT_EQ(spool.held(), 1u);

    // The reader goes on: once the files are sound again the next reading goes in after the
    // one held in memory.
    std::filesystem::remove(kFile);
    std::filesystem::rename("aside.db", kFile);
    std::filesystem::remove_all(spool_file);
    spool.open(kFile);
    receive("36.6");
    EXPECT_TRUE(screen.rows.back().save_error.empty());
    EXPECT_EQ(spool.held(), 0u);
    const auto stored = stored_records(spool);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].record.temp, "38.2°C");
    EXPECT_EQ(stored[1].record.temp, "36.6°C");
    std::filesystem::remove(kFile);
    create_database(kFile);
  }
  EXPECT_EQ(state.reader.counters.total(), 4);
}

}  // namespace
