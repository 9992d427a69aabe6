/*
 * Follows readings that the database refuses: they wait in memory in order of arrival and go in
 * ahead of the next reading, by a retry thread or by an explicit save. At close they are spooled
 * to a text file, which the next start takes back into the line. The tests break the database by
 * swapping the file for junk, then compare the stored temperatures, the tickets reported and the
 * spool file's bytes. Order and single insertion are the rules checked throughout.
 */
#include "records/waiting_readings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "records/store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kFile = "Mydatabase1.db";

Record reading(const std::string& temp) {
  return Record{"GUEST", "NAME", "CONTACT", temp, "NORMAL", "10:00:00", "16-12-2026"};
}

std::vector<std::string> temps_in_file() {
  std::vector<std::string> temps;
  all_records(kFile, [&](const StoredRecord& r) { temps.push_back(r.record.temp); });
  return temps;
}

// Binary mode keeps the bytes as written, so the spool format can be compared exactly.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls every 20 ms, because the retry thread saves in its own time. The condition is tested
// before the clock, so one that already holds returns true without sleeping.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The file taken away and something that is no database put in its place: every insert fails
// at once, as on a replaced file; back() puts the good file in place again.
class FileAway {
 public:
  FileAway() {
    fs::rename(kFile, "good.db");
    std::ofstream(kFile) << std::string(600, 'x');
  }
  // Puts the good file back even when a failed ASSERT leaves the test early.
  ~FileAway() { back(); }
  void back() {
    // The check lets a test call back() itself and the destructor call it again without effect.
    // The rename replaces the junk file.
    if (fs::exists("good.db")) fs::rename("good.db", kFile);
  }
};

// What the report was told, from whichever thread saved.
struct Reports {
  // Guards saved, which the retry thread may extend while the test reads the tickets.
  std::mutex mutex;
  std::vector<SavedLater> saved;
  // The returned function keeps a pointer to this object, so the object must still exist whenever
  // a save is reported.
  SavedReport report() {
    return [this](const std::vector<SavedLater>& s) {
      const std::lock_guard lock(mutex);
      saved.insert(saved.end(), s.begin(), s.end());
    };
  }
  std::vector<std::uint64_t> tickets() {
    const std::lock_guard lock(mutex);
    std::vector<std::uint64_t> found;
    for (const SavedLater& s : saved) found.push_back(s.ticket);
    return found;
  }
};

class WaitingReadingsTest : public ::testing::Test {
 protected:
  // Members are built before this body runs, so dir exists by the time the database is created.
  WaitingReadingsTest() { database_creation(kFile); }
  TempWorkDir dir;
};

TEST(SpoolLines, KeepEveryFieldExactlyAndRefuseWhatIsNoReading) {
  const std::vector<Record> records = {
      reading("36.5°C"),
      Record{"tab\there", "back\\slash \\t", "line\nbreak\r", "", "HIGH", "23:59:59", "01-01-2027"},
  };
  std::string text;
  for (const Record& r : records) text += spool_line(r);
  // One newline for each record: the one inside the second record's contact must be escaped, or it
  // would split the line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  const std::vector<Record> back = parse_spool(text);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].employee_id, "tab\there");
  // A backslash followed by a t has to come back as those two characters and not as a tab, so
  // backslashes need escaping as well.
  EXPECT_EQ(back[1].name, "back\\slash \\t");
  EXPECT_EQ(back[1].contact, "line\nbreak\r");
  EXPECT_EQ(back[1].temp, "");
  EXPECT_EQ(back[0].temp, "36.5°C");
  EXPECT_EQ(back[1].date, "01-01-2027");

  EXPECT_TRUE(parse_spool("").empty());
  // Too few fields, too many, an unknown escape, and a last line without its newline, as a write
  // cut short would leave. In the last case the good first line does not save the text: it is
  // refused as a whole.
  for (const std::string& bad : std::vector<std::string>{"a\tb\n", "1\t2\t3\t4\t5\t6\t7\t8\n", "1\t2\t3\t4\t5\t6\t\\x\n",
                                spool_line(reading("36.5°C")) + "1\t2\t3\t4\t5\t6\t7"})
    EXPECT_THROW(parse_spool(bad), std::runtime_error) << bad;
}

TEST_F(WaitingReadingsTest, ReadingsThatCouldNotBeSavedGoInFirstInArrivalOrderAndOnce) {
  WaitingReadings line;
  Reports reports;
  line.set_report(reports.report());
  ASSERT_TRUE(line.store(kFile, reading("35.0")).saved);
  std::vector<StoreOutcome> waiting;
  {
    FileAway away;
    for (const char* temp : {"35.1", "35.2", "35.3"}) waiting.push_back(line.store(kFile, reading(temp)));
  }
  for (const StoreOutcome& o : waiting) {
    EXPECT_FALSE(o.saved);
    // The ticket is what links this outcome to the later report that the reading was saved.
    EXPECT_NE(o.ticket, 0u);
    EXPECT_EQ(o.error, "file is not a database");
  }
  EXPECT_EQ(line.count(), 3u);
  // The good file is back, yet the waiting readings are not in it: with no retry thread started,
  // they need another store or save_waiting.
  EXPECT_EQ(temps_in_file(), std::vector<std::string>{"35.0"});

  // The next reading, once the file takes writes: the waiting ones first, then itself.
  const StoreOutcome next = line.store(kFile, reading("35.4"));
  EXPECT_TRUE(next.saved);
  EXPECT_EQ(line.count(), 0u);
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.0", "35.1", "35.2", "35.3", "35.4"}));
  // Only the three that waited are reported; the new reading's caller already has the result from
  // store.
  EXPECT_EQ(reports.tickets(),
            (std::vector<std::uint64_t>{waiting[0].ticket, waiting[1].ticket, waiting[2].ticket}));
  std::vector<StoredRecord> stored;
  all_records(kFile, [&](const StoredRecord& r) { stored.push_back(r); });
  // stored[0] is 35.0, saved before the file went away, so the first waiting reading is stored[1].
  EXPECT_EQ(reports.saved[0].rowid, stored[1].rowid);
  EXPECT_EQ(next.rowid, stored[4].rowid);

  line.save_waiting(kFile);  // nothing waits: nothing more goes in
  EXPECT_EQ(temps_in_file().size(), 5u);
}

TEST_F(WaitingReadingsTest, TheRetrySavesThemWithoutANewReading) {
  // The retry thread lives as long as the process, so its line does too.
  WaitingReadings& line = *new WaitingReadings;
  // Never deleted either, because the retry thread goes on calling its report.
  Reports& reports = *new Reports;
  line.start_retrying(kFile, reports.report());
  FileAway away;
  const StoreOutcome first = line.store(kFile, reading("35.1"));
  const StoreOutcome second = line.store(kFile, reading("35.2"));
  // Longer than one retry period, so at least one attempt meets the junk file.
  std::this_thread::sleep_for(kRetryEvery + 500ms);
  EXPECT_EQ(line.count(), 2u);  // the retry failed too, and tried nothing twice

  const auto back_at = std::chrono::steady_clock::now();
  away.back();
  ASSERT_TRUE(eventually([&] { return line.count() == 0; }));
  EXPECT_LE(std::chrono::steady_clock::now() - back_at, kRetryEvery + 5s);
  // Waited for separately, since the line may be empty a moment before the report arrives.
  EXPECT_TRUE(eventually([&] { return reports.tickets().size() == 2; }));
  EXPECT_EQ(reports.tickets(), (std::vector<std::uint64_t>{first.ticket, second.ticket}));
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2"}));
}

TEST_F(WaitingReadingsTest, PastTheLimitANewReadingIsNotKept) {
  WaitingReadings line(2);
  FileAway away;
  EXPECT_NE(line.store(kFile, reading("35.1")).ticket, 0u);
  EXPECT_NE(line.store(kFile, reading("35.2")).ticket, 0u);
  const StoreOutcome third = line.store(kFile, reading("35.3"));
  EXPECT_FALSE(third.saved);
  // Ticket 0 marks a reading that was not kept, so no later report can refer to it.
  EXPECT_EQ(third.ticket, 0u);
  EXPECT_NE(third.error.find("2 readings already wait to be saved, so this one is not kept"),
            std::string::npos)
      << third.error;
  EXPECT_EQ(line.count(), 2u);
  away.back();
  line.save_waiting(kFile);
  // 35.3 is missing: refusing the newest reading leaves those already waiting untouched.
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2"}));
}

TEST_F(WaitingReadingsTest, WaitingReadingsAtCloseAreInsertedFirstAtTheNextStartExactlyOnce) {
  {
    WaitingReadings closing;
    FileAway away;
    for (const char* temp : {"35.1", "35.2\ttab"}) closing.store(kFile, reading(temp));
    // Spooling works while the database is unusable, since it writes to a file of its own.
    EXPECT_EQ(closing.spool(kFile), 2u);
  }
  const std::string spool = spool_path(kFile);
  EXPECT_EQ(spool, "Mydatabase1.db.unsaved.txt");
  // The tab inside 35.2 is written as a backslash and a t, so the real tabs only separate the
  // seven fields.
  EXPECT_EQ(file_text(spool),
            "GUEST\tNAME\tCONTACT\t35.1\tNORMAL\t10:00:00\t16-12-2026\n"
            "GUEST\tNAME\tCONTACT\t35.2\\ttab\tNORMAL\t10:00:00\t16-12-2026\n");
  EXPECT_FALSE(fs::exists(spool + ".tmp"));

  // The next start: they go in before the first new reading, in one transaction.
  WaitingReadings next_start;
  // Taking the spool only puts the readings in line; they reach the database with the store below,
  // ahead of 36.0.
  EXPECT_EQ(next_start.take_spool(kFile), 2u);
  EXPECT_EQ(next_start.count(), 2u);
  EXPECT_TRUE(next_start.store(kFile, reading("36.0")).saved);
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2\ttab", "36.0"}));
  EXPECT_FALSE(fs::exists(spool));
  EXPECT_EQ(next_start.count(), 0u);
}

TEST_F(WaitingReadingsTest, ARunEndedBetweenTheCommitAndTheFilesRemovalInsertsNothingTwice) {
  std::ofstream(spool_path(kFile)) << spool_line(reading("35.1")) << spool_line(reading("35.2"));
  // An earlier record, so that the spooled readings are not the only content of the table.
  insertion(kFile, reading("35.0"));
  // Committed, but the file was not removed yet when the run ended.
  ASSERT_TRUE(append_once(kFile, {reading("35.1"), reading("35.2")}));

  WaitingReadings next_start;
  // Both are still taken into the line: that they are already stored comes out only when they are
  // saved.
  EXPECT_EQ(next_start.take_spool(kFile), 2u);
  next_start.save_waiting(kFile);
  // Each reading is there once, and the spool file goes although this save had nothing new to
  // insert.
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.0", "35.1", "35.2"}));
  EXPECT_FALSE(fs::exists(spool_path(kFile)));
}

TEST_F(WaitingReadingsTest, AnUnreadableSpoolFileIsLeftAloneAndKeptAheadOfNewOnes) {
  const std::string spool = spool_path(kFile);
  std::ofstream(spool) << "edited by hand\n";
  WaitingReadings line;
  try {
    line.take_spool(kFile);
    FAIL() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(spool + ": line 1 is not a reading"),
              std::string::npos)
        << error.what();
  }
  // A refused file puts nothing in line, so none of its text can reach the database.
  EXPECT_EQ(line.count(), 0u);
  FileAway away;
  line.store(kFile, reading("35.1"));
  EXPECT_EQ(line.spool(kFile), 1u);
  // New readings are appended after the text that could not be read, so spooling does not destroy
  // it.
  EXPECT_EQ(file_text(spool), "edited by hand\n" + spool_line(reading("35.1")));
}

}  // namespace
