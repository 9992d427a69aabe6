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

// UI thread: the listing's end, whether the records came or could not be read. It belongs to
// the dashboard that was built when the listing began.
class ListingEnd {
 public:
  ListingEnd(std::optional<std::size_t> spooled, QStringList notes, void (*start_writer)())
      : spooled_(spooled), notes_(std::move(notes)), start_writer_(start_writer) {}

  void listed(std::vector<StoredRecord> todays) {
    if (dashboard() != dashboard_) return;
    log_info(Subsystem::StartUp, "today's records listed: " + std::to_string(todays.size()));
    fetch_data(std::move(todays));
    finish();
  }
  void failed(const std::string& what, const StoreError& error) {
    if (dashboard() != dashboard_) return;
    // One message at most about the file.
    if (notes_.isEmpty()) notes_ << store_failure_text(what, error);
    finish();
  }

 private:
  void finish() {
    set_records_line({});
    if (spooled_) notes_ << spooled_readings_text(*spooled_);
    start_writer_();
    if (!notes_.isEmpty()) show_info(dashboard()->frame, "Info", notes_.join("\n\n"));
  }

  const Dashboard* dashboard_ = dashboard();
  std::optional<std::size_t> spooled_;
  QStringList notes_;
  void (*start_writer_)();
};

bool& listing_done() {
  static bool done = false;
  return done;
}

// Listing thread: reads until the file lets it, then hands the records to the UI thread.
void read_todays_records(std::optional<std::size_t> spooled,
                         QPointer<QAction> com_entry, std::shared_ptr<ListingEnd> end) {
  // Quick when the file has its table; else it waits for the file like any write.
  std::optional<StoreError> creation_problem;
  try {
    database_creation(app().database_path);
  } catch (const StoreError& error) {
    if (!error.busy()) creation_problem = error;
  }
  if (spooled) reading_spool().move_waiting();
  post_to_ui_thread([com_entry] {
    if (com_entry) com_entry->setEnabled(true);
  });
  for (bool told_waiting = false;; std::this_thread::sleep_for(kRetryPause)) {
    try {
      std::vector<StoredRecord> todays = todays_records();
      post_to_ui_thread([end, todays = std::move(todays)]() mutable {
        listing_done() = true;
        end->listed(std::move(todays));
      });
      return;
    } catch (const StoreError& error) {
      if (!error.busy()) {
        // A file that could not be given its table says so first.
        const std::string what = creation_problem ? "Cannot create the database file"
                                                  : "Cannot read today's records from";
        const StoreError told = creation_problem.value_or(error);
        post_to_ui_thread([end, what, told] {
          listing_done() = true;
          end->failed(what, told);
        });
        return;
      }
      if (told_waiting) continue;
      told_waiting = true;
      log_warning(Subsystem::Store, "today's records wait for " + app().database_path + ": " +
                                        error.what());
      post_to_ui_thread([] {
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
    database_creation(state.database_path);
    log_info(Subsystem::StartUp, "database " + state.database_path + " created");
  } catch (const StoreError& error) {
    notes << store_failure_text("Cannot create the database file", error);
  }
}

void list_todays_records(std::optional<std::size_t> spooled, QAction* com_entry,
                         QStringList notes, void (*start_writer)()) {
  com_entry->setEnabled(!spooled);
  listing_done() = false;
  QTimer::singleShot(kReadingLineAfter, QCoreApplication::instance(), [] {
    if (!listing_done())
      set_records_line(QString("Reading today's records from %1…").arg(database_file()));
  });
  std::thread(read_todays_records, spooled, QPointer<QAction>(com_entry),
              std::make_shared<ListingEnd>(spooled, std::move(notes), start_writer))
      .detach();
}
