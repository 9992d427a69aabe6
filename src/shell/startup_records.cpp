#include "shell/startup_records.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/date_time_text.h"
#include "common/diagnostics.h"
#include "common/ui/off_ui_thread.h"
#include "records/reading_spool.h"
#include "records/store.h"
#include "shell/ui/dashboard.h"
#include "shell/ui/notice.h"

namespace {

using namespace std::chrono_literals;

// The line shows only when the listing takes long enough to be noticed.
constexpr auto kReadingLineAfter = 1s;
// Between two tries while another program holds the file; each try waits on its own first.
constexpr auto kRetryPause = 1s;

QString store_failure_text(const std::string& what, const std::string& database_path,
                           const StoreError& error) {
  const QString text = QString("%1 %2: %3")
                           .arg(QString::fromStdString(what), QString::fromStdString(database_path),
                                QString::fromUtf8(error.what()));
  log_error(Subsystem::Store, text.toStdString());
  return text;
}

QString spooled_readings_text(std::size_t spooled, const ReadingSpool& spool) {
  const QString file = QString::fromStdString(spool.database_file());
  if (spool.last_run_waiting() == 0) {
    log_info(Subsystem::Store, std::to_string(spooled) + " readings of the last run saved");
    return QString(
               "%1 reading(s) that could not be saved before the station was last closed "
               "are now saved in %2.")
        .arg(spooled)
        .arg(file);
  }
  const QString error = QString::fromStdString(spool.last_error());
  log_error(Subsystem::Store,
            std::to_string(spooled) +
                " readings of the last run still wait to be saved: " + spool.last_error());
  return QString(
             "%1 reading(s) that could not be saved before the station was last closed "
             "are still NOT saved in %2: %3\nThey are saved as soon as the file takes "
             "writes again.")
      .arg(spooled)
      .arg(file, error);
}

}  // namespace

// The listing's state, shared by its thread and the UI thread's posted work; UI-thread
// fields are touched only there.
struct TodaysRecordsListing::Shared {
  std::string database_path;
  ReadingSpool& spool;
  Dashboard& dashboard;
  std::optional<std::size_t> spooled;
  std::function<void()> start_writer;
  QStringList notes;
  int spooled_note = -1;  // the place of the note on the last run's readings
  QPointer<QMessageBox> start_box;
  QPointer<QAction> com_entry;
  bool moved = false;  // the readings the last run left are out of the spool's way
  bool done = false;

  std::mutex stop_mutex;
  std::condition_variable stop_wake;
  bool stopping = false;  // set by the UI thread; posted work then does nothing
};

namespace {

using Shared = TodaysRecordsListing::Shared;

bool stopping(Shared& listing) {
  const std::lock_guard lock(listing.stop_mutex);
  return listing.stopping;
}

void finish(Shared& listing) {
  listing.done = true;
  listing.dashboard.set_records_line({});
  if (listing.spooled) {
    listing.spooled_note = static_cast<int>(listing.notes.size());
    listing.notes << spooled_readings_text(*listing.spooled, listing.spool);
  }
  listing.start_writer();
  if (!listing.notes.isEmpty())
    show_info(listing.dashboard.frame, "Info", listing.notes.join("\n\n"),
              [&listing](QMessageBox& box) { listing.start_box = &box; });
}

// From the listing thread: work on the UI thread unless the listing was stopped meanwhile.
void on_listing(const std::shared_ptr<Shared>& listing, std::function<void(Shared&)> work) {
  // The stop flag is tested when the work runs, not when it is posted, so work still queued at
  // stop() does nothing. The captured pointer keeps the state alive until then.
  post_to_ui_thread([listing, work = std::move(work)] {
    if (!stopping(*listing)) work(*listing);
  });
}

// Listing thread: reads until the file lets it, then hands the records to the UI thread.
void read_todays_records(std::shared_ptr<Shared> listing) {
  const std::string& database_path = listing->database_path;
  // Quick when the file has its table; else it waits for the file like any write.
  std::optional<StoreError> creation_problem;
  try {
    create_database(database_path);
  } catch (const StoreError& error) {
    if (!error.busy()) creation_problem = error;
  }
  if (listing->spooled) listing->spool.move_waiting();
  on_listing(listing, [](Shared& l) {
    l.moved = true;
    if (l.com_entry) l.com_entry->setEnabled(true);
  });
  for (bool told_waiting = false;;) {
    try {
      std::vector<TableRow> todays = todays_rows(database_path);
      on_listing(listing, [listing, todays = std::move(todays)](Shared& l) mutable {
        // Read just before a midnight that has passed since: that day is not today's.
        const std::string today = today_text();
        std::erase_if(todays, [&](const TableRow& row) { return row.stored.record.date != today; });
        const std::size_t count = todays.size();
        l.dashboard.list_rows_below(std::move(todays), [listing, count] {
          log_info(Subsystem::StartUp, "today's records listed: " + std::to_string(count));
          if (!stopping(*listing)) finish(*listing);
        });
      });
      return;
    } catch (const StoreError& error) {
      if (!error.busy()) {
        // A file that could not be given its table says so first.
        const std::string what = creation_problem ? "Cannot create the database file"
                                                  : "Cannot read today's records from";
        const StoreError told = creation_problem.value_or(error);
        on_listing(listing, [what, told](Shared& l) {
          // One message at most about the file.
          if (l.notes.isEmpty()) l.notes << store_failure_text(what, l.database_path, told);
          finish(l);
        });
        return;
      }
      if (!told_waiting) {
        told_waiting = true;
        log_warning(Subsystem::Store,
                    "today's records wait for " + database_path + ": " + error.what());
        on_listing(listing, [](Shared& l) {
          l.dashboard.set_records_line(
              QString("Waiting for %1: another program holds it. Today's records "
                      "are listed as soon as it lets go.")
                  .arg(QString::fromStdString(l.database_path)));
        });
      }
    }
    std::unique_lock lock(listing->stop_mutex);
    if (listing->stop_wake.wait_for(lock, kRetryPause, [&] { return listing->stopping; })) return;
  }
}

}  // namespace

void create_missing_database(const std::string& database_path, ReadingSpool& spool,
                             QStringList& notes) {
  std::error_code unknown;
  if (std::filesystem::exists(std::filesystem::symlink_status(database_path, unknown))) {
    log_info(Subsystem::StartUp, "database " + database_path + " found");
    return;
  }
  try {
    create_database(database_path);
    log_info(Subsystem::StartUp, "database " + database_path + " created");
  } catch (const StoreError& error) {
    notes << store_failure_text("Cannot create the database file", database_path, error) +
                 "\nNew readings are kept safe beside it, and saved into it as soon as it can "
                 "be made.";
    spool.make_database_later();
  }
}

TodaysRecordsListing::TodaysRecordsListing(std::string database_path, ReadingSpool& spool,
                                           Dashboard& dashboard)
    : database_path_(std::move(database_path)), spool_(spool), dashboard_(dashboard) {}

TodaysRecordsListing::~TodaysRecordsListing() { stop(); }

// Must not be called again while the thread is joinable: assigning to such a std::thread
// terminates the program.
void TodaysRecordsListing::start(std::optional<std::size_t> spooled,
                                 std::function<void()> start_writer) {
  listing_.reset(new Shared{database_path_, spool_, dashboard_, spooled, std::move(start_writer)});
  // The timer holds its own pointer to the state, so it can still fire after this object is gone.
  QTimer::singleShot(kReadingLineAfter, QCoreApplication::instance(), [listing = listing_] {
    if (!stopping(*listing) && !listing->done)
      listing->dashboard.set_records_line(QString("Reading today's records from %1…")
                                              .arg(QString::fromStdString(listing->database_path)));
  });
  thread_ = std::thread(read_todays_records, listing_);
}

void TodaysRecordsListing::when_listed(QAction* com_entry, QStringList notes) {
  Shared& listing = *listing_;
  listing.notes << notes;
  listing.com_entry = com_entry;
  // With nothing spooled the entry is usable at once. Otherwise it is enabled here only if the
  // move has already been reported; if not, the work posted after the move enables it.
  com_entry->setEnabled(!listing.spooled || listing.moved);
}

void TodaysRecordsListing::saved_late(const std::vector<SavedReading>& saved) {
  const std::string today = today_text();
  std::vector<TableRow> todays;
  for (const SavedReading& reading : saved)
    if (reading.record.date == today)
      todays.push_back({StoredRecord{reading.rowid, reading.record}});
  dashboard_.model->append_below(std::move(todays));
  Shared& listing = *listing_;
  if (!listing.spooled || listing.spooled_note < 0 || spool_.last_run_waiting() > 0) return;
  listing.notes[listing.spooled_note] = spooled_readings_text(*listing.spooled, spool_);
  if (listing.start_box) listing.start_box->setText(listing.notes.join("\n\n"));
}

// Does nothing before start() and can be repeated, as the destructor does after an explicit
// stop(). It can last as long as the store call under way.
void TodaysRecordsListing::stop() {
  if (!listing_) return;
  {
    const std::lock_guard lock(listing_->stop_mutex);
    listing_->stopping = true;
  }
  listing_->stop_wake.notify_all();
  // The mutex is free again by now; holding it during the join would keep the thread from waking
  // out of its pause.
  if (thread_.joinable()) thread_.join();
}
