#include "shell/startup_records.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "common/app_state.h"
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

QString database_file() { return QString::fromStdString(app().database_path); }

QString store_failure_text(const std::string& what, const StoreError& error) {
  const QString text = QString("%1 %2: %3")
                           .arg(QString::fromStdString(what), database_file(),
                                QString::fromUtf8(error.what()));
  log_error(Subsystem::Store, text.toStdString());
  return text;
}

QString spooled_readings_text(std::size_t spooled) {
  const std::size_t waiting = reading_spool().count();
  if (waiting == 0) {
    log_info(Subsystem::Store, std::to_string(spooled) + " readings of the last run saved first");
    return QString("%1 reading(s) that could not be saved before the station was last closed "
                   "are now saved in %2.")
        .arg(spooled)
        .arg(database_file());
  }
  const QString error = QString::fromStdString(reading_spool().last_error());
  log_error(Subsystem::Store, std::to_string(spooled) +
                                  " readings of the last run still wait to be saved: " +
                                  reading_spool().last_error());
  return QString("%1 reading(s) that could not be saved before the station was last closed "
                 "are still NOT saved in %2: %3\nThey are saved as soon as the file takes "
                 "writes again.")
      .arg(spooled)
      .arg(database_file(), error);
}

// Start-up's listing, on the UI thread: what its end tells and starts. A listing that
// another start-up replaced (in tests) ends without a word.
struct Listing {
  std::optional<std::size_t> spooled;
  void (*start_writer)() = nullptr;
  QStringList notes;
  QPointer<QAction> com_entry;
  bool moved = false;  // the readings the last run left are out of the spool's way
  bool done = false;
};

std::shared_ptr<Listing>& current_listing() {
  static std::shared_ptr<Listing> listing;
  return listing;
}

void finish(Listing& listing) {
  listing.done = true;
  set_records_line({});
  if (listing.spooled) listing.notes << spooled_readings_text(*listing.spooled);
  listing.start_writer();
  if (!listing.notes.isEmpty())
    show_info(dashboard()->frame, "Info", listing.notes.join("\n\n"));
}

// From the listing thread: work on the UI thread while the listing is still the current one.
void on_listing(const std::shared_ptr<Listing>& listing, std::function<void(Listing&)> work) {
  post_to_ui_thread([listing, work = std::move(work)] {
    if (listing == current_listing()) work(*listing);
  });
}

// Listing thread: reads until the file lets it, then hands the records to the UI thread.
void read_todays_records(std::shared_ptr<Listing> listing, std::optional<std::size_t> spooled) {
  // Quick when the file has its table; else it waits for the file like any write.
  std::optional<StoreError> creation_problem;
  try {
    create_database(app().database_path);
  } catch (const StoreError& error) {
    if (!error.busy()) creation_problem = error;
  }
  if (spooled) reading_spool().move_waiting();
  on_listing(listing, [](Listing& l) {
    l.moved = true;
    if (l.com_entry) l.com_entry->setEnabled(true);
  });
  for (bool told_waiting = false;; std::this_thread::sleep_for(kRetryPause)) {
    try {
      std::vector<TableRow> todays = todays_rows();
      on_listing(listing, [listing, todays = std::move(todays)](Listing&) mutable {
        const std::size_t count = todays.size();
        list_rows_below(std::move(todays), [listing, count] {
          log_info(Subsystem::StartUp, "today's records listed: " + std::to_string(count));
          if (listing == current_listing()) finish(*listing);
        });
      });
      return;
    } catch (const StoreError& error) {
      if (!error.busy()) {
        // A file that could not be given its table says so first.
        const std::string what = creation_problem ? "Cannot create the database file"
                                                  : "Cannot read today's records from";
        const StoreError told = creation_problem.value_or(error);
        on_listing(listing, [what, told](Listing& l) {
          // One message at most about the file.
          if (l.notes.isEmpty()) l.notes << store_failure_text(what, told);
          finish(l);
        });
        return;
      }
      if (told_waiting) continue;
      told_waiting = true;
      log_warning(Subsystem::Store, "today's records wait for " + app().database_path + ": " +
                                        error.what());
      on_listing(listing, [](Listing&) {
        set_records_line(QString("Waiting for %1: another program holds it. Today's records "
                                 "are listed as soon as it lets go.")
                             .arg(database_file()));
      });
    }
  }
}

}  // namespace

void create_missing_database(QStringList& notes) {
  AppState& state = app();
  std::error_code unknown;
  if (std::filesystem::exists(std::filesystem::symlink_status(state.database_path, unknown))) {
    log_info(Subsystem::StartUp, "database " + state.database_path + " found");
    return;
  }
  try {
    create_database(state.database_path);
    log_info(Subsystem::StartUp, "database " + state.database_path + " created");
  } catch (const StoreError& error) {
    notes << store_failure_text("Cannot create the database file", error);
  }
}

void start_listing_todays_records(std::optional<std::size_t> spooled,
                                  void (*start_writer)()) {
  auto listing = std::make_shared<Listing>();
  listing->spooled = spooled;
  listing->start_writer = start_writer;
  current_listing() = listing;
  QTimer::singleShot(kReadingLineAfter, QCoreApplication::instance(), [listing] {
    if (listing == current_listing() && !listing->done)
      set_records_line(QString("Reading today's records from %1…").arg(database_file()));
  });
  std::thread(read_todays_records, listing, spooled).detach();
}

void when_todays_records_listed(QAction* com_entry, QStringList notes) {
  Listing& listing = *current_listing();
  listing.notes << notes;
  listing.com_entry = com_entry;
  com_entry->setEnabled(!listing.spooled || listing.moved);
}
