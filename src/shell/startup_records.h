#pragma once
#include <QAction>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "records/reading_spool.h"
#include "shell/ui/dashboard.h"

// Start-up, on the UI thread: creates the database file with its table when nothing of that
// name exists (quick, since no other program holds a file that is not there). A problem
// goes to notes, and the spool's writer makes the file once it can.
void create_missing_database(const std::string& database_path, ReadingSpool& spool,
                             QStringList& notes);

// Start-up, right after the spool is open: today's records are read off the UI thread while
// the dashboard is built, so the window shows at once whoever holds the file. In order: a
// file that exists but has no table is given one, the readings the last run left in the
// spool are moved, today's records are read and listed below any row added meanwhile, and
// then start_writer runs. While another program holds the file, the read is tried again and
// a line on the dashboard says what it waits for.
class TodaysRecordsListing {
 public:
  TodaysRecordsListing(std::string database_path, ReadingSpool& spool, Dashboard& dashboard);
  // Stops the listing and waits for its thread.
  ~TodaysRecordsListing();
  TodaysRecordsListing(const TodaysRecordsListing&) = delete;
  TodaysRecordsListing& operator=(const TodaysRecordsListing&) = delete;

  // spooled: how many readings the last run left in the spool, if any.
  void start(std::optional<std::size_t> spooled, std::function<void()> start_writer);
  // Start-up, at its end: notes are shown in one box once the records are listed, with what
  // the listing adds; the COM entry waits for the spool's move, so that move takes no new
  // reading unseen.
  void when_listed(QAction* com_entry, QStringList notes);
  // Its thread ends at its next try, and nothing it posted runs any more; waits for it.
  void stop();
  // UI thread: readings the last run left in the spool were saved after the listing: those
  // of today are listed below the rest, and the start box, while open, says they are saved.
  void saved_late(const std::vector<SavedReading>& saved);

  struct Shared;

 private:
  std::string database_path_;
  ReadingSpool& spool_;
  Dashboard& dashboard_;
  std::shared_ptr<Shared> listing_;
  std::thread thread_;
};
