#include "records/reading_spool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

#include "records/execute_elsewhere.h"
#include "records/store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using records_test::execute_elsewhere;

const std::string kFile = "Mydatabase1.db";

Record reading(const std::string& temp, const std::string& time = "10:00:00") {
  return Record{"GUEST", "NAME", "CONTACT", temp, "NORMAL", time, "16-12-2026"};
}

std::vector<std::string> temps_in_file() {
  std::vector<std::string> temps;
  all_records(kFile, [&](const StoredRecord& r) { temps.push_back(r.record.temp); });
  return temps;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the writer told, from whichever thread moved.
struct Reports {
  std::mutex mutex;
  std::vector<MovedReading> moved;
  std::vector<std::string> errors;
  MoveListener listener() {
    return [this](const MoveReport& report) {
      const std::lock_guard lock(mutex);
      moved.insert(moved.end(), report.moved.begin(), report.moved.end());
      if (!report.error.empty()) errors.push_back(report.error);
    };
  }
};

class ReadingSpoolTest : public ::testing::Test {
 protected:
  ReadingSpoolTest() { database_creation(kFile); }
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
  for (const char* bad : {"a\tb\n", "1\t2\t3\t4\t5\t6\t7\t8\n", "1\t2\t3\t4\t5\t6\t\\x\n",
                          "1\t2\t3\t4\t5\t6\t7"})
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
    EXPECT_TRUE(outcome.spooled) << outcome.error;
    EXPECT_TRUE(outcome.error.empty());
    tickets.push_back(outcome.ticket);
  }
  EXPECT_TRUE(std::is_sorted(tickets.begin(), tickets.end()));
  EXPECT_EQ(spool.count(), 4u);
  EXPECT_EQ(spool.held(), 0u);
  sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_TRUE(temps_in_file().empty());

  spool.move_waiting();
  // A same-second twin is a record of its own.
  EXPECT_EQ(temps_in_file(), (std::vector<std::string>{"35.1", "35.2", "35.2", "35.3"}));
  EXPECT_EQ(spool.count(), 0u);
  spool.move_waiting();
  EXPECT_EQ(temps_in_file().size(), 4u);
}

TEST_F(ReadingSpoolTest, TheWriterToldOfEveryMoveWithTheRowidsTheDatabaseGave) {
  // The writer thread lives as long as the process, so its spool does too.
  ReadingSpool& spool = *new ReadingSpool;
  Reports& reports = *new Reports;
  spool.open(kFile);
  spool.start_writer(reports.listener());
  std::vector<std::int64_t> tickets;
  for (const char* temp : {"36.1", "36.2", "36.3"}) tickets.push_back(spool.store(reading(temp)).ticket);
  for (int i = 0; i < 500 && spool.count() > 0; ++i) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(spool.count(), 0u);
  std::vector<StoredRecord> stored;
  all_records(kFile, [&](const StoredRecord& r) { stored.push_back(r); });
  ASSERT_EQ(stored.size(), 3u);
  const std::lock_guard lock(reports.mutex);
  ASSERT_EQ(reports.moved.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reports.moved[i].spool_id, tickets[i]);
    EXPECT_EQ(reports.moved[i].rowid, stored[i].rowid);
  }
}

TEST_F(ReadingSpoolTest, WhatTheSpoolHoldsAtTheNextStartGoesInFirstAndOnce) {
  {
    ReadingSpool killed;  // no move before the end: as after a kill or a power cut
    killed.open(kFile);
    killed.store(reading("35.1"));
    killed.store(reading("35.1"));
  }
  insertion(kFile, reading("35.1"));  // the same reading in the same second, already saved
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
  std::ofstream(text_spool_path(kFile)) << text;
  // A start that took the file and ended before its removal reached the disk.
  spool_opening(spool_path(kFile));
  ASSERT_TRUE(spool_take_text(spool_path(kFile), parse_text_spool(text), text));
  EXPECT_FALSE(spool_take_text(spool_path(kFile), parse_text_spool(text), text));
  ReadingSpool second;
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
    EXPECT_TRUE(spool.store(reading("35.1")).spooled);  // the spool itself works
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
  EXPECT_TRUE(spool.store(reading("35.1")).spooled);
  spool.move_waiting();
  EXPECT_EQ(temps_in_file(), std::vector<std::string>{"35.1"});
}

TEST_F(ReadingSpoolTest, OnlyReadingsHeldInMemoryCountAgainstTheLimit) {
  ReadingSpool spool(2);
  spool.open(kFile);
  for (const char* temp : {"35.1", "35.2", "35.3"}) EXPECT_TRUE(spool.store(reading(temp)).spooled);
  EXPECT_EQ(spool.held(), 0u);
  // The spool breaks: two readings are held, a third is not kept.
  fs::rename(spool_path(kFile), "good.spool");
  fs::create_directory(spool_path(kFile));
  const StoreOutcome first = spool.store(reading("35.4"));
  const StoreOutcome second = spool.store(reading("35.5"));
  const StoreOutcome third = spool.store(reading("35.6"));
  EXPECT_TRUE(first.held && second.held);
  EXPECT_FALSE(third.held || third.spooled);
  EXPECT_NE(third.error.find("2 readings already wait to be saved, so this one is not kept"),
            std::string::npos)
      << third.error;
  EXPECT_EQ(spool.held(), 2u);
  EXPECT_EQ(spool.count(), 5u);
  // Back: the held ones go in before the next reading.
  fs::remove(spool_path(kFile));
  fs::rename("good.spool", spool_path(kFile));
  EXPECT_TRUE(spool.store(reading("35.7")).spooled);
  spool.move_waiting();
  EXPECT_EQ(temps_in_file(),
            (std::vector<std::string>{"35.1", "35.2", "35.3", "35.4", "35.5", "35.7"}));
}

}  // namespace
