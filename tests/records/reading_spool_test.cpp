#include "records/reading_spool.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

#include "records/execute_elsewhere.h"
#include "records/store.h"
#include "support/eventually.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using records_test::execute_elsewhere;

// A relative name, so the database, its spool and the files set aside all land in the working
// folder of the running test.
const std::string kFile = "Mydatabase1.db";

// Time and date are fixed by default, so two calls with the same temperature give records equal in
// all fields. The tests use such twins to show that readings are not merged by content.
Record reading(const std::string& temp, const std::string& time = "10:00:00") {
  return Record{"GUEST", "NAME", "CONTACT", temp, "NORMAL", time, "16-12-2026"};
}

// Keeps the order in which all_records hands over the rows; the order checks below rest on it.
std::vector<std::string> temps_in_file() {
  std::vector<std::string> temps;
  all_records(kFile, [&](const StoredRecord& r) { temps.push_back(r.record.temp); });
  return temps;
}

// Binary mode keeps the bytes as they are, for exact comparison. A file that cannot be opened
// gives an empty string.
std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the writer told, from whichever thread moved. Made before the spool whose listener it
// is, so that it outlives the spool's writer.
struct Reports {
  std::mutex mutex;
  std::condition_variable told;
  std::vector<SavedReading> moved;
  std::vector<std::string> errors;
  std::vector<std::int64_t> written;
  MoveListener listener() {
    return [this](const MoveReport& report) {
      {
        const std::lock_guard lock(mutex);
        moved.insert(moved.end(), report.moved.begin(), report.moved.end());
        written.insert(written.end(), report.written.begin(), report.written.end());
        if (!report.error.empty()) errors.push_back(report.error);
      }
      told.notify_all();
    };
  }
  // Waits, a generous minute at most, until what was told so far satisfies holds.
  bool wait_until(const std::function<bool(const Reports&)>& holds) {
    std::unique_lock lock(mutex);
    return told.wait_for(lock, 60s, [&] { return holds(*this); });
  }
  std::size_t errors_told() {
    const std::lock_guard lock(mutex);
    return errors.size();
  }
};

class ReadingSpoolTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the working folder is in place when the
  // database is created.
  ReadingSpoolTest() { create_database(kFile); }
  TempWorkDir dir;
};

TEST(TextSpool, EveryFieldComesBackExactlyAndWhatIsNoReadingIsRefused) {
  const std::vector<Record> back = parse_text_spool(
      "GUEST\tNAME\tCONTACT\t36.5°C\tNORMAL\t10:00:00\t16-12-2026\n"
      "tab\\there\tback\\\\slash \\\\t\tline\\nbreak\\r\t\tHIGH\t23:59:59\t01-01-2027\n");
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].temp, "36.5°C");
  EXPECT_EQ(back[1], (Record{"tab\there", "back\\slash \\t", "line\nbreak\r", "", "HIGH",
                             "23:59:59", "01-01-2027"}));
  EXPECT_TRUE(parse_text_spool("").empty());
  for (const char* bad :
       {"a\tb\n", "1\t2\t3\t4\t5\t6\t7\t8\n", "1\t2\t3\t4\t5\t6\t\\x\n", "1\t2\t3\t4\t5\t6\t7"})
    EXPECT_THROW(parse_text_spool(bad), std::runtime_error) << bad;
}

TEST_F(ReadingSpoolTest, ReadingsWaitInTheSpoolWhileTheDatabaseIsLockedAndGoInInOrderOnce) {
  ReadingSpool spool;
  EXPECT_EQ(spool.open(kFile), 0u);
  EXPECT_TRUE(fs::exists("Mydatabase1.db.spool"));
  // Another program holds the database's write lock: the spool takes every reading.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::int64_t> tickets;
  for (const char* temp : {"35.1", "35.2", "35.2", "35.3"}) {
    const StoreOutcome outcome = spool.store(reading(temp));
    EXPECT_TRUE(outcome.written) << outcome.error;
    EXPECT_TRUE(outcome.error.empty());
    tickets.push_back(outcome.ticket);
  }
  EXPECT_TRUE(std::is_sorted(tickets.begin(), tickets.end()));
  EXPECT_EQ(spool.count(), 4u);
  EXPECT_EQ(spool.held(), 0u);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(temps_in_file().empty());
  // The database takes readings again, but this one comes after those the spool holds.
  const StoreOutcome after = spool.store(reading("35.4"));
  EXPECT_TRUE(after.written && !after.rowid);
  EXPECT_TRUE(temps_in_file().empty());

  spool.move_waiting();
  // A same-second twin is a record of its own.
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2", "35.2", "35.3", "35.4"}));
  EXPECT_EQ(spool.count(), 0u);
  spool.move_waiting();
  EXPECT_EQ(temps_in_file().size(), 5u);
  // With the spool empty, a reading goes straight in, and knows its rowid at once.
  const StoreOutcome straight = spool.store(reading("35.5"));
  ASSERT_TRUE(straight.rowid);
  EXPECT_EQ(record_by_rowid(kFile, *straight.rowid)->record.temp, "35.5");
  EXPECT_EQ(spool.count(), 0u);
}

TEST_F(ReadingSpoolTest, TheWriterToldOfEveryMoveWithTheRowidsTheDatabaseGave) {
  Reports reports;
  ReadingSpool spool;
  spool.open(kFile);
  spool.start_writer(reports.listener());
  std::vector<std::int64_t> tickets;
  for (const char* temp : {"36.1", "36.2", "36.3"})
    tickets.push_back(spool.store(reading(temp)).ticket);
  ASSERT_TRUE(reports.wait_until([](const Reports& r) { return r.moved.size() >= 3; }));
  EXPECT_EQ(spool.count(), 0u);
  std::vector<StoredRecord> stored;
  all_records(kFile, [&](const StoredRecord& r) { stored.push_back(r); });
  ASSERT_EQ(stored.size(), 3u);
  const std::lock_guard lock(reports.mutex);
  ASSERT_EQ(reports.moved.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports.moved[i].ticket, tickets[i]);
    EXPECT_EQ(reports.moved[i].rowid, stored[i].rowid);
  }
}

TEST_F(ReadingSpoolTest, WhatTheSpoolHoldsAtTheNextStartGoesInFirstAndOnce) {
  {
    ReadingSpool killed;  // no move before the end: as after a kill or a power cut
    killed.open(kFile);
    LockHolder database_held(kFile);  // so the spool takes them
    ASSERT_TRUE(database_held.holding());
    killed.store(reading("35.1"));
    killed.store(reading("35.1"));
  }
  insert_record(kFile, reading("35.1"));  // the same reading in the same second, already saved
  ReadingSpool next_start;
  EXPECT_EQ(next_start.open(kFile), 2u);
  next_start.store(reading("36.0"));
  next_start.move_waiting();
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.1", "35.1", "36.0"}));
}

TEST_F(ReadingSpoolTest, TheTextFileOfAnEarlierVersionIsTakenOnceAndRemoved) {
  const std::string text =
      "GUEST\tNAME\tCONTACT\t35.1\tNORMAL\t10:00:00\t16-12-2026\n"
      "GUEST\tNAME\tCONTACT\t35.2\\ttab\tNORMAL\t10:00:00\t16-12-2026\n";
  // The stream is a temporary, so the file is written and closed by the end of this statement.
  std::ofstream(text_spool_path(kFile)) << text;
  // A start that took the file and ended before its removal reached the disk.
  spool_open(spool_path(kFile));
  // The first call takes the readings and returns true. The second sees that the same text was
  // already taken and adds nothing, so a repeated start cannot double them.
  ASSERT_TRUE(spool_take_text(spool_path(kFile), parse_text_spool(text), text));
  EXPECT_FALSE(spool_take_text(spool_path(kFile), parse_text_spool(text), text));
  ReadingSpool second;
  // Two readings, not four: open() meets the text file again, skips its content and still removes
  // it.
  EXPECT_EQ(second.open(kFile), 2u);
  EXPECT_FALSE(fs::exists(text_spool_path(kFile)));
  second.move_waiting();
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2\ttab"}));
}

TEST_F(ReadingSpoolTest, AnUnreadableTextFileIsToldAndLeftAsItIs) {
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "not readings");
    const std::string path = text_spool_path(kFile);
    fs::remove_all(path);
    if (folder)
      fs::create_directory(path);
    else
      std::ofstream(path) << "edited by hand\n";
    ReadingSpool spool;
    try {
      spool.open(kFile);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("Cannot read " + path), std::string::npos)
          << error.what();
    }
    EXPECT_EQ(folder ? fs::is_directory(path) : file_text(path) == "edited by hand\n", true);
    EXPECT_TRUE(spool.store(reading("35.1")).written);  // the spool itself works
  }
}

TEST_F(ReadingSpoolTest, ADamagedSpoolIsSetAsideUntouchedAndANewOneStarted) {
  const std::string damaged(3000, 'x');
  std::ofstream(spool_path(kFile)) << damaged;
  ReadingSpool spool;
  try {
    spool.open(kFile);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    const std::string told = error.what();
    EXPECT_NE(told.find("Cannot read Mydatabase1.db.spool: file is not a database"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("It is kept as Mydatabase1.db.spool.unreadable-"), std::string::npos)
        << told;
  }
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator("."))
    if (entry.path().filename().string().starts_with("Mydatabase1.db.spool.unreadable-"))
      aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(file_text(aside[0]), damaged);
  // Named at every start until it is recovered.
  EXPECT_EQ(spools_set_aside(kFile), std::vector<std::string>{aside[0].filename().string()});
  EXPECT_TRUE(spool.store(reading("35.1")).written);
  spool.move_waiting();
  EXPECT_EQ(temps_in_file(), std::vector<std::string>{"35.1"});
}

// Waits until the spool holds nothing; whether it came to that.
bool all_moved(const ReadingSpool& spool) {
  return eventually([&] { return spool.count() == 0; }, 60s);
}

std::string journal_mode(const std::string& path) {
  sqlite3* db = nullptr;
  // Read-only, so that asking for the mode can neither create the file nor change it.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &query, nullptr);
  std::string mode;
  if (sqlite3_step(query) == SQLITE_ROW)
    mode = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
  // The statement goes first: sqlite3_close refuses to close a connection that still has one.
  sqlite3_finalize(query);
  sqlite3_close(db);
  return mode;
}

// A spool that cannot be opened for now, and what lets it go again.
struct SpoolBlocked {
  const char* name;
  bool needs_a_user;                             // root reads any file
  // Called once the spool file exists. What it returns must carry everything needed to undo the
  // block.
  std::function<std::function<void()>()> block;  // returns the unblocking
};

class SpoolNotDamaged : public ::testing::TestWithParam<SpoolBlocked> {
 protected:
  SpoolNotDamaged() { create_database(kFile); }
  TempWorkDir dir;
};

TEST_P(SpoolNotDamaged, IsKeptItsReadingsAndNewOnesHeldThenAllSavedOnceInOrder) {
  if (GetParam().needs_a_user && geteuid() == 0) GTEST_SKIP() << "root reads every file";
  {
    ReadingSpool last_run;
    last_run.open(kFile);
    last_run.store(reading("35.1"));
  }
  const std::function<void()> unblock = GetParam().block();
  Reports reports;
  ReadingSpool spool;
  try {
    spool.open(kFile);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("It is kept as it is"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(spools_set_aside(kFile).empty());
  const StoreOutcome held = spool.store(reading("35.2"));
  EXPECT_TRUE(held.held);
  EXPECT_FALSE(held.written);
  EXPECT_GE(held.ticket, kFirstHeldTicket);
  EXPECT_FALSE(held.error.empty());
  spool.start_writer(reports.listener());
  // The writer tries twice meanwhile, and keeps the file.
  ASSERT_TRUE(reports.wait_until([](const Reports& r) { return r.errors.size() >= 2; }));
  EXPECT_EQ(spool.held(), 1u);
  unblock();
  ASSERT_TRUE(all_moved(spool));
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2"}));
  std::vector<StoredRecord> stored;
  all_records(kFile, [&](const StoredRecord& r) { stored.push_back(r); });
  // The row held in memory learns its rowid like any other, so it loses its mark. The spool's
  // count falls before the writer tells.
  const auto told = [&](const Reports& r) {
    return std::find_if(r.moved.begin(), r.moved.end(),
                        [&](const SavedReading& s) { return s.ticket == held.ticket; });
  };
  ASSERT_TRUE(reports.wait_until([&](const Reports& r) { return told(r) != r.moved.end(); }));
  const std::lock_guard lock(reports.mutex);
  EXPECT_EQ(told(reports)->rowid, stored[1].rowid);
}

INSTANTIATE_TEST_SUITE_P(
    BusyOrUnreadable, SpoolNotDamaged,
    testing::Values(SpoolBlocked{"held_by_another_program", false,
                                 [] {
                                   sqlite3* holder = nullptr;
                                   sqlite3_open(spool_path(kFile).c_str(), &holder);
                                   sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr,
                                                nullptr);
                                   return std::function<void()>([holder] {
                                     sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
                                     sqlite3_close(holder);
                                   });
                                 }},
                    SpoolBlocked{"no_permission", true,
                                 [] {
                                   ::chmod(spool_path(kFile).c_str(), 0);
                                   return std::function<void()>(
                                       [] { ::chmod(spool_path(kFile).c_str(), 0600); });
                                 }}),
    [](const testing::TestParamInfo<SpoolBlocked>& info) { return std::string(info.param.name); });

// A folder where the database's journal goes keeps the database from being made.
TEST_F(ReadingSpoolTest, ReadingsWaitForADatabaseTheStartCouldNotMakeAndGoInOnceItIsMade) {
  fs::remove(kFile);
  fs::create_directory(kFile + "-journal");
  ASSERT_THROW(create_database(kFile), StoreError);
  ReadingSpool spool;
  spool.open(kFile);
  spool.make_database_later();
  for (const char* temp : {"35.1", "35.2"}) {
    const StoreOutcome outcome = spool.store(reading(temp));
    EXPECT_TRUE(outcome.written && !outcome.rowid) << outcome.error;
  }
  EXPECT_TRUE(spool.move_waiting());
  EXPECT_EQ(spool.count(), 2u);
  EXPECT_NE(spool.last_error().find("Cannot create Mydatabase1.db"), std::string::npos)
      << spool.last_error();
  fs::remove(kFile + "-journal");
  EXPECT_FALSE(spool.move_waiting());
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2"}));
  EXPECT_EQ(spool.count(), 0u);
}

TEST_F(ReadingSpoolTest, ADatabaseInWalModeIsSwitchedBackBeforeAMoveAndWaitsWhileOpenElsewhere) {
  ReadingSpool spool;
  spool.open(kFile);
  // Another program sets WAL mode, which stays in the file, and keeps the file open.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "PRAGMA journal_mode=WAL; SELECT count(*) FROM device_data",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_EQ(journal_mode(kFile), "wal");
  // One file alone commits atomically in WAL mode: with the spool empty, a reading goes
  // straight in.
  EXPECT_TRUE(spool.store(reading("35.0")).rowid);
  // One that waited in the spool while the other program held the lock, and the one after
  // it, need the move.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(spool.store(reading("35.1")).rowid);
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(spool.store(reading("35.2")).rowid);
  EXPECT_TRUE(spool.move_waiting());
  EXPECT_EQ(temps_in_file(), std::vector<std::string>{"35.0"});
  EXPECT_EQ(spool.count(), 2u);
  EXPECT_NE(
      spool.last_error().find("Mydatabase1.db is in WAL mode and another program has it open"),
      std::string::npos)
      << spool.last_error();
  sqlite3_close(other);
  EXPECT_EQ(journal_mode(kFile), "wal");
  EXPECT_FALSE(spool.move_waiting());
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.0", "35.1", "35.2"}));
  EXPECT_EQ(journal_mode(kFile), "delete");
  EXPECT_EQ(spool.count(), 0u);
}

TEST_F(ReadingSpoolTest, WhileTheWriterWaitsForTheDatabaseItKeepsNoReaderOut) {
  Reports reports;
  ReadingSpool spool;
  spool.open(kFile);
  insert_record(kFile, reading("35.0"));
  // Another program holds a read transaction: the move cannot commit until it ends.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(holder, "BEGIN; SELECT count(*) FROM device_data", nullptr, nullptr, nullptr),
      SQLITE_OK);
  spool.start_writer(reports.listener());
  spool.store(reading("35.1"));
  // A third program reads all the while, waiting no longer than a blink for a lock.
  sqlite3* third = nullptr;
  ASSERT_EQ(sqlite3_open(kFile.c_str(), &third), SQLITE_OK);
  sqlite3_busy_timeout(third, 200);
  int failed_reads = 0;
  for (int i = 0; i < 32; ++i) {
    if (sqlite3_exec(third, "SELECT count(*) FROM device_data", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      ++failed_reads;
    std::this_thread::sleep_for(25ms);
  }
  sqlite3_close(third);
  EXPECT_EQ(failed_reads, 0);
  EXPECT_EQ(spool.count(), 1u);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  ASSERT_TRUE(all_moved(spool));
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.0", "35.1"}));
  // A wait shorter than the patience is no failure to tell.
  const std::lock_guard lock(reports.mutex);
  EXPECT_TRUE(reports.errors.empty());
}

TEST_F(ReadingSpoolTest, OnlyReadingsHeldInMemoryCountAgainstTheLimit) {
  ReadingSpool spool(2);
  spool.open(kFile);
  for (const char* temp : {"35.1", "35.2", "35.3"}) EXPECT_TRUE(spool.store(reading(temp)).written);
  EXPECT_EQ(spool.held(), 0u);
  // The spool breaks while another program holds the database: two readings are held, a
  // third is not kept.
  fs::rename(spool_path(kFile), "good.spool");
  fs::create_directory(spool_path(kFile));
  auto database_held = std::make_unique<LockHolder>(kFile);
  ASSERT_TRUE(database_held->holding());
  const StoreOutcome first = spool.store(reading("35.4"));
  const StoreOutcome second = spool.store(reading("35.5"));
  const StoreOutcome third = spool.store(reading("35.6"));
  EXPECT_TRUE(first.held && second.held);
  EXPECT_FALSE(third.held || third.written);
  EXPECT_NE(third.error.find("2 readings already wait to be saved, so this one is not kept"),
            std::string::npos)
      << third.error;
  EXPECT_EQ(spool.held(), 2u);
  EXPECT_EQ(spool.count(), 2u);
  // Back: the held ones go in before the next reading.
  database_held.reset();
  fs::remove(spool_path(kFile));
  fs::rename("good.spool", spool_path(kFile));
  EXPECT_TRUE(spool.store(reading("35.7")).written);
  spool.move_waiting();
  EXPECT_EQ(temps_in_file(),
            (std::vector<std::string>{"35.1", "35.2", "35.3", "35.4", "35.5", "35.7"}));
}

// With the writer running, a store only hands the reading over. Another program holding the
// spool does not matter while the database takes readings straight; holding the database as
// well keeps the writer waiting, never the reader, and the readings go in in order once it
// lets go, each told as written under the ticket its store gave.
TEST_F(ReadingSpoolTest, WithTheWriterRunningAStoreNeverWaitsForFilesAnotherProgramHolds) {
  Reports reports;
  ReadingSpool spool;
  spool.open(kFile);
  spool.start_writer(reports.listener());
  LockHolder spool_held(spool_path(kFile));
  ASSERT_TRUE(spool_held.holding());
  std::vector<std::int64_t> tickets;
  tickets.push_back(spool.store(reading("35.0")).ticket);
  ASSERT_TRUE(all_moved(spool));
  LockHolder database_held(kFile);
  ASSERT_TRUE(database_held.holding());
  const auto started = std::chrono::steady_clock::now();
  for (const char* temp : {"35.1", "35.2", "35.3"}) {
    const StoreOutcome outcome = spool.store(reading(temp));
    EXPECT_TRUE(outcome.held && !outcome.written);
    EXPECT_EQ(outcome.error, "");
    tickets.push_back(outcome.ticket);
  }
  EXPECT_EQ(spool.count(), 3u);
  // The engine waits 5 s for a lock: a store or a count that met the lock would take that.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  spool_held.release();
  database_held.release();
  ASSERT_TRUE(all_moved(spool));
  spool.stop_writer();
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.0", "35.1", "35.2", "35.3"}));
  std::vector<StoredRecord> stored;
  all_records(kFile, [&](const StoredRecord& r) { stored.push_back(r); });
  const std::lock_guard lock(reports.mutex);
  EXPECT_EQ(reports.written, tickets);
  ASSERT_EQ(reports.moved.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(reports.moved[i].ticket, tickets[i]);
    EXPECT_EQ(reports.moved[i].rowid, stored[i].rowid);
  }
}

// Readings the writer has not written yet, because another program holds the spool and the
// database, are held: they are named as such, and at close they go into the room kept beside the
// database, which the next start takes first, as readings the last run left.
TEST_F(ReadingSpoolTest, ReadingsNotAppendedYetAreHeldAndAtCloseKeptForTheNextStartFirst) {
  {
    Reports reports;
    ReadingSpool spool;
    spool.open(kFile);
    spool.start_writer(reports.listener());
    LockHolder spool_held(spool_path(kFile));
    LockHolder database_held(kFile);
    ASSERT_TRUE(spool_held.holding() && database_held.holding());
    for (const char* temp : {"35.1", "35.2"}) EXPECT_TRUE(spool.store(reading(temp)).held);
    const std::vector<Record> held = spool.held_records();
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0].temp, "35.1");
    EXPECT_EQ(held[1].temp, "35.2");
    spool.stop_writer();
    EXPECT_EQ(spool.close(), 0u);
    EXPECT_TRUE(spool.held_records().empty());
  }
  Reports reports;
  ReadingSpool next;
  EXPECT_EQ(next.open(kFile), 2u);
  EXPECT_EQ(next.last_run_waiting(), 2u);
  ASSERT_TRUE(next.store(reading("35.3")).written);
  next.start_writer(reports.listener());
  ASSERT_TRUE(all_moved(next));
  next.stop_writer();
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2", "35.3"}));
  const std::lock_guard lock(reports.mutex);
  ASSERT_EQ(reports.moved.size(), 3u);
  EXPECT_TRUE(reports.moved[0].from_last_run && reports.moved[1].from_last_run);
  EXPECT_FALSE(reports.moved[2].from_last_run);
}

// A flood of readings while neither the spool nor the database takes any: they are held up
// to the limit, counted,
// and the writer tries again at its pauses rather than once a reading (which would keep it
// busy for good); then all go in.
TEST_F(ReadingSpoolTest, AFloodWhileTheSpoolTakesNothingIsHeldUpToTheLimitAndRetriedAtPauses) {
  constexpr std::size_t kLimit = 1000;
  constexpr int kFlood = 3000;
  Reports reports;
  ReadingSpool spool(kLimit);
  spool.open(kFile);
  fs::rename(spool_path(kFile), "good.spool");
  fs::create_directory(spool_path(kFile));
  auto database_held = std::make_unique<LockHolder>(kFile);
  ASSERT_TRUE(database_held->holding());
  spool.start_writer(reports.listener());
  ASSERT_TRUE(spool.store(reading("0")).held);
  ASSERT_TRUE(reports.wait_until([](const Reports& r) { return !r.errors.empty(); }))
      << "the failing spool is told";
  const std::size_t told_before = reports.errors_told();
  int refused = 0;
  for (int n = 1; n < kFlood; ++n) {
    if (!spool.store(reading(std::to_string(n))).held) ++refused;
    std::this_thread::sleep_for(300us);  // they come over a second or more, as from a device
  }
  EXPECT_EQ(spool.held(), kLimit);
  EXPECT_EQ(spool.count(), kLimit);
  EXPECT_EQ(refused, kFlood - static_cast<int>(kLimit));
  EXPECT_LT(reports.errors_told() - told_before, 30u)
      << "tried again once a reading, not at the pauses";
  database_held.reset();
  fs::remove(spool_path(kFile));
  fs::rename("good.spool", spool_path(kFile));
  ASSERT_TRUE(all_moved(spool));
  spool.stop_writer();
  const std::vector<std::string> temps = temps_in_file();
  ASSERT_EQ(temps.size(), kLimit);
  for (std::size_t n = 0; n < kLimit; ++n) EXPECT_EQ(temps[n], std::to_string(n));
}

}  // namespace
