#include "shell/station.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QScreen>
#include <QTableView>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "common/diagnostics.h"
#include "common/thread_checks.h"
#include "device_link/reader/reader.h"
#include "device_link/ui/com_dialog.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/wifi_dialog.h"
#include "history/ui/history_window.h"
#include "history/xlsx_export.h"
#include "records/ui/update_dialog.h"
#include "shell/full_screen_app.h"
#include "shell/ui/dashboard.h"
#include "shell/ui/notice.h"
#include "site/site_conf.h"
#include "site/site_status.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a store call under way to wait out another program's lock (kBusyWait) and
// for the writer's move and the forwarder's statement under way to end.
constexpr auto kShutdownDeadline = 10s;

// Ends the process at once when the shutdown has not finished by its deadline, saying in the
// log which step did not end: a thread that never stops must not keep the station open.
class ShutdownDeadline {
 public:
  explicit ShutdownDeadline(int status) : watcher_([this, status] { watch(status); }) {}
  ~ShutdownDeadline() {
    {
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_one();
    watcher_.join();
  }
  void step(const char* name) {
    const std::lock_guard lock(mutex_);
    step_ = name;
  }

 private:
  void watch(int status) {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, kShutdownDeadline, [this] { return done_; })) return;
    close_station_log_with(Level::Error, Subsystem::StartUp,
                           std::string("exit: ") + step_ + " did not stop within " +
                               std::to_string(kShutdownDeadline.count()) +
                               " s; the station ends at once");
    std::fflush(nullptr);
    std::_Exit(status);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::string step_ = "the shutdown";
  std::thread watcher_;
};

// A left double-click anywhere on the record table, rows, headings or the empty area below
// the rows, opens the Update dialog. On a row it is for the record under the pointer at the
// first click: rows that came in on top meanwhile may have moved another one there.
class DoubleClickOpensUpdate : public QObject {
 public:
  DoubleClickOpensUpdate(QTableView* table, const AppState& state, const Dashboard& dashboard,
                         OffUiThreadCalls& calls)
      : QObject(table), table_(table), state_(state), dashboard_(dashboard), calls_(calls) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
      return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton) return false;
    if (event->type() == QEvent::MouseButtonPress) {
      // The second press of a double-click keeps the first one's record.
      if (!first_press_ ||
          mouse->timestamp() - *first_press_ >= quint64(QApplication::doubleClickInterval())) {
        first_press_ = mouse->timestamp();
        pressed_ = watched == table_->viewport()
                       ? QPersistentModelIndex(table_->indexAt(mouse->position().toPoint()))
                       : QPersistentModelIndex();
      }
      return false;
    }
    const bool on_row = pressed_.isValid();
    if (on_row) table_->setCurrentIndex(pressed_);
    open_update_window(state_.database_path, state_.ui.site_in_use, dashboard_, calls_);
    // The view would otherwise take it as a press on the row under the pointer now.
    return on_row;
  }

 private:
  QTableView* table_;
  const AppState& state_;
  const Dashboard& dashboard_;
  OffUiThreadCalls& calls_;
  std::optional<quint64> first_press_;
  QPersistentModelIndex pressed_;
};

void bind_double_click(const Dashboard& dashboard, const AppState& state, OffUiThreadCalls& calls) {
  QTableView* table = dashboard.record_table;
  auto* watcher = new DoubleClickOpensUpdate(table, state, dashboard, calls);
  table->viewport()->installEventFilter(watcher);
  table->horizontalHeader()->viewport()->installEventFilter(watcher);
}

}  // namespace

void keep_saving_waiting_readings(ReadingSpool& spool, RecordTableModel& model,
                                  UnsavedReadingNotice& notice, LastRunSaved last_run_saved) {
  // Whether the operator was told of the failing moves since the last one that succeeded.
  auto told = std::make_shared<bool>(false);
  // Reports still queued when the table goes are dropped with it.
  RecordTableModel* table = &model;
  UnsavedReadingNotice* unsaved = &notice;
  spool.start_writer([told, table, unsaved, last_run_saved](const MoveReport& report) {
    // From the writer's thread: rows now in the spool are no longer shown as being saved,
    // rows moved into the database take their rowid; when an append or a move fails, the rows
    // not in the database show why.
    QMetaObject::invokeMethod(
        table,
        [told, table, unsaved, last_run_saved, report] {
          RecordTableModel& model = *table;
          for (const std::int64_t ticket : report.written) model.mark_written(ticket);
          std::vector<SavedReading> earlier_run;
          for (const SavedReading& saved : report.moved) {
            if (saved.from_last_run)
              earlier_run.push_back(saved);
            else
              model.mark_saved(saved.ticket, saved.rowid);
          }
          if (!earlier_run.empty() && last_run_saved) last_run_saved(earlier_run);
          if (!report.moved.empty()) *told = false;
          if (!report.error.empty()) {
            model.mark_waiting_unsaved(report.error);
            if (!*told) unsaved->show(QString::fromStdString(report.error));
            *told = true;
          }
          unsaved->refresh();
        },
        Qt::QueuedConnection);
  });
}

Station::Station() = default;

Station::~Station() {
  if (!shut_) shut_down();
}

std::string Station::lock_folder() { return folder_lock_.take(); }

int Station::start_up() {
  log_info(Subsystem::StartUp, std::string("station ") + STATION_VERSION + " starting in " +
                                   QDir::currentPath().toStdString());
  // An export cut short by a kill leaves nothing behind past the next start.
  remove_interrupted_exports(kExportFolder);
  window_ = std::make_unique<StationWindow>(
      [this] { close_keeping_readings("the main window was closed"); });
  window_->setWindowTitle("Meridal");
  if (!load_window_icon()) return 1;
  QStringList notes;  // shown in one box once today's records are listed
  create_missing_database(state_.database_path, spool_, notes);
  // Read while the dashboard is built; listed once the event loop runs.
  listing_.start(open_spool(notes), [this] {
    keep_saving_waiting_readings(
        spool_, *dashboard_.model, screen_.unsaved_notice(),
        [this](const std::vector<SavedReading>& saved) { listing_.saved_late(saved); });
  });
  if (!build_dashboard_into_window()) return 1;
  new FullScreenApp(window_.get());
  dashboard_.build_record_table();
  day_turn_.start();
  start_site(notes);
  bind_double_click(dashboard_, state_, store_calls_);
  fill_screen();
  listing_.when_listed(build_settings_menu(), std::move(notes));
  return 0;
}

bool Station::load_window_icon() {
  QImageReader reader("Logo1.ico");
  const QImage icon = reader.read();
  if (icon.isNull()) {
    shell::tell_start_failure("cannot read the window icon Logo1.ico: " +
                              reader.errorString().toStdString());
    return false;
  }
  window_->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  return true;
}

// The spool holds the readings the last run had not moved into the database yet: how many
// they are, or nothing when there were none. A problem is told.
std::optional<std::size_t> Station::open_spool(QStringList& notes) {
  try {
    const std::size_t spooled = spool_.open(state_.database_path);
    if (spooled > 0) return spooled;
  } catch (const std::runtime_error& error) {
    notes << QString::fromUtf8(error.what());
  }
  return std::nullopt;
}

bool Station::build_dashboard_into_window() {
  auto* client = new QWidget(window_.get());
  window_->setCentralWidget(client);
  try {
    dashboard_.build(client);
  } catch (const std::exception& error) {
    shell::tell_start_failure(error.what());
    return false;
  }
  auto* fill = new QHBoxLayout(client);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(dashboard_.frame);
  dashboard_.show_identity_captions();
  return true;
}

// With a site.conf, the records go to the site server from a thread of their own, which
// posts its state to the History windows.
void Station::start_site(QStringList& notes) {
  // A state still queued when the window goes is dropped with it; the line outlives the window.
  QWidget* context = window_.get();
  SiteStatusLine* line = &site_line_;
  site_ = start_site_forwarding(
      state_.database_path, kSiteConfFile, [context, line](const SiteStatus& status) {
        const QString text = QString::fromStdString(site_status_text(status));
        QMetaObject::invokeMethod(
            context, [line, text] { line->show(text); }, Qt::QueuedConnection);
      });
  state_.ui.site_in_use = site_.forwarder != nullptr;
  if (site_.forwarder) site_line_.show("Site: looking at the records");
  if (!site_.problem.empty()) notes << QString::fromStdString(site_.problem);
}

void Station::fill_screen() {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  window_->setGeometry(0, 0, screen.width(), screen.height());
}

QAction* Station::build_settings_menu() {
  StationWindow* window = window_.get();
  QMenu* settings = window->menuBar()->addMenu("Settings");
  settings->setTearOffEnabled(false);
  QAction* com = settings->addAction(
      "COM", [this, window] { open_com_settings(window, state_.ui, reader_, dialogs_.com); });
  settings->addAction("Device Configuration", [this, window] {
    open_device_configuration(window, state_.device, dialogs_.device_configuration);
  });
  settings->addAction("Wifi Configuration", [this, window] {
    open_wifi_configuration(window, state_.device, dialogs_.wifi);
  });
  settings->addAction(
      "Export", [this] { open_history_window(state_.database_path, site_line_, store_calls_); });
  settings->addAction("Open Log", [] { shell::open_log_file(); });
  settings->addSeparator();
  settings->addAction("Exit", [this] { close_keeping_readings("Exit chosen"); });
  return com;
}

void Station::close(const std::string& reason) {
  ui_thread_only();
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  closing_ = true;
  end_reason_ = reason;
  QCoreApplication::exit(0);
}

void Station::close_keeping_readings(const std::string& reason) {
  ui_thread_only();
  if (!spool_.keep_held_readings()) {
    const std::size_t held = spool_.held();
    const QString text =
        QString(
            "%1 reading(s) are not saved, and nothing on this disk can take them now: %2\n\n"
            "If the station ends now, these %1 reading(s) will be lost. Free some space on "
            "the disk and they are saved as usual.")
            .arg(held)
            .arg(QString::fromStdString(spool_.last_error()));
    log_warning(Subsystem::Store, "exit asked with " + std::to_string(held) +
                                      " readings that nothing on the disk takes");
    if (!ask_warning(window_.get(), "Meridal", text, "End and lose them", "Keep running")) {
      // A signal meanwhile closed the box with the station.
      if (!closing_)
        log_info(Subsystem::StartUp, "the station keeps running, for the readings not saved");
      return;
    }
  }
  close(reason);
}

int Station::shut_down() {
  stop(end_reason_, 0, true);
  return 0;
}

void Station::finish_now(const std::string& reason, int status) {
  stop(reason, status, false);
  std::fflush(nullptr);
  std::_Exit(status);
}

void Station::stop(const std::string& reason, int status, bool answer_reader) {
  ui_thread_only();
  if (shut_) return;
  shut_ = true;
  ShutdownDeadline deadline(status);
  deadline.step("the listing of today's records");
  // Nothing else may run on the UI thread now: the listing's work is dropped.
  listing_.stop();
  deadline.step("the reader");
  // It never outlives what it was handed.
  reader_.stop_for_exit(answer_reader);
  deadline.step("History's and Update's store calls");
  // What they hand back is not taken any more: the windows are gone.
  store_calls_.wait_for_all();
  deadline.step("the writer");
  spool_.stop_writer();
  if (const std::size_t lost = spool_.close()) {
    log_error(Subsystem::Store,
              std::to_string(lost) + " readings not saved are lost: " + spool_.last_error());
    // Nowhere durable: named where an operator or support can still write them down.
    for (const Record& record : spool_.held_records()) {
      const std::string line =
          "lost reading: " + record.date + " " + record.time + " " + record.temp;
      log_error(Subsystem::Store, line);
      std::cerr << "station: " << line << "\n";
    }
    std::cerr.flush();
  }
  deadline.step("the site's forwarder");
  site_.forwarder.reset();
  folder_lock_.release();
  close_station_log_with(status == 0 ? Level::Info : Level::Error, Subsystem::StartUp,
                         "exit: " + reason);
}
