#include "shell/station_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableView>
#include <QIcon>
#include <QImageReader>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <iostream>

#include "common/app_state.h"
#include "common/diagnostics.h"
#include "device_link/ui/com_dialog.h"
#include "device_link/reader/reader.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/wifi_dialog.h"
#include "history/ui/history_window.h"
#include "records/store.h"
#include "records/reading_spool.h"
#include "records/ui/update_dialog.h"
#include "shell/ui/dashboard.h"
#include "shell/folder_lock.h"
#include "shell/desktop_open.h"
#include "shell/full_screen_app.h"
#include "shell/startup_records.h"
#include "shell/ui/notice.h"
#include "shell/widget_screen.h"
#include "site/site_conf.h"
#include "site/forwarder/site_start.h"
#include "site/site_status.h"

namespace {

bool load_icon(QWidget* window) {
  QImageReader reader("Logo1.ico");
  const QImage icon = reader.read();
  if (icon.isNull()) {
    shell::tell_start_failure("cannot read the window icon Logo1.ico: " +
                              reader.errorString().toStdString());
    return false;
  }
  window->setWindowIcon(QIcon(QPixmap::fromImage(icon)));
  return true;
}

// Opens the spool, which holds the readings the last run had not moved into the database
// yet; how many they are, or nothing when there were none. A problem is told.
std::optional<std::size_t> open_spool(QStringList& notes) {
  try {
    const std::size_t spooled = reading_spool().open(app().database_path);
    if (spooled > 0) return spooled;
  } catch (const std::runtime_error& error) {
    notes << QString::fromUtf8(error.what());
  }
  return std::nullopt;
}

// What the writer did, told from its thread: rows moved into the database take their
// rowid; when a move fails, the rows still in the spool show why, and the operator is told
// once until a move succeeds again.
void post_move_report(const MoveReport& report) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [report] {
        static bool told = false;
        RecordTableModel& model = *dashboard()->model;
        for (const SavedReading& m : report.moved) model.mark_saved(m.ticket, m.rowid);
        if (report.error.empty()) {
          told = false;
        } else {
          model.mark_waiting_unsaved(report.error);
          if (!told) show_unsaved_reading_notice(QString::fromStdString(report.error));
          told = true;
        }
        refresh_unsaved_reading_notice();
      },
      Qt::QueuedConnection);
}

// At close: readings held in memory are offered to the spool one last time.
void keep_held_readings() {
  if (const std::size_t lost = reading_spool().close())
    log_error(Subsystem::Store, std::to_string(lost) + " readings not saved are lost: " +
                                    reading_spool().last_error());
}

// A left double-click anywhere on the record table, rows, headings or the empty area below
// the rows, opens the Update dialog.
class DoubleClickOpensUpdate : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
      open_update_window();
    return false;
  }
};

void bind_double_click(QTableView* table) {
  auto* watcher = new DoubleClickOpensUpdate(table);
  table->viewport()->installEventFilter(watcher);
  table->horizontalHeader()->viewport()->installEventFilter(watcher);
}

// With a site.conf, the records go to the site server from a thread of their own, which
// posts its state to the History windows; it lives until the process ends.
void start_site(QStringList& notes) {
  static SiteStart site;
  site = start_site_forwarding(app().database_path, kSiteConfFile, [](const SiteStatus& status) {
    const QString text = QString::fromStdString(site_status_text(status));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [text] { show_site_status(text); }, Qt::QueuedConnection);
  });
  app().site_in_use = site.forwarder != nullptr;
  if (site.forwarder) show_site_status("Site: looking at the records");
  if (!site.problem.empty()) notes << QString::fromStdString(site.problem);
}

}  // namespace

void keep_saving_waiting_readings() { reading_spool().start_writer(post_move_report); }

void StationWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
  shell::close_main_window();
}

int start_up(StationWindow*& window) {
  AppState& state = app();
  log_info(Subsystem::StartUp, std::string("station ") + STATION_VERSION + " starting in " +
                                   QDir::currentPath().toStdString());
  window = new StationWindow;                                    // 1
  window->setWindowTitle("Meridal");
  state.mirror.unit_flag = 1;                                    // 2
  if (!load_icon(window)) return 1;                              // 3
  state.mirror.unit.clear();                                     // 4
  state.mirror.mode.clear();
  state.pending.waiting = false;
  state.scan_listing_open = false;
  QStringList notes;                                             // shown in one box
  create_missing_database(notes);                                // 5
  // Read while the dashboard is built; listed once the event loop runs.
  start_listing_todays_records(open_spool(notes), keep_saving_waiting_readings);
  auto* client = new QWidget(window);                            // 6
  window->setCentralWidget(client);
  try {
    build_dashboard(client);
  } catch (const std::exception& error) {
    shell::tell_start_failure(error.what());
    return 1;
  }
  auto* base = dashboard()->frame;
  auto* fill = new QHBoxLayout(client);
  fill->setContentsMargins(0, 0, 0, 0);
  fill->addWidget(base);
  state.mirror.log_unit = "°C";                                  // 7
  show_identity_captions();                                                   // 8
  state.pending.hex_text.clear();                                 // 9
  state.counters = BandCounters{};
  new FullScreenApp(window);                                     // 10
  build_record_table();                                          // 11, filled below
  start_site(notes);
  bind_double_click(dashboard()->record_table);                         // 12
  const QRect screen = QGuiApplication::primaryScreen()->geometry();        // 13
  window->setGeometry(0, 0, screen.width(), screen.height());
  state.port_name = "COM0";                                              // 14
  state.baud_rate = "115200";
  QAction* com_entry = shell::build_settings_menu(window);       // 15
  when_todays_records_listed(com_entry, std::move(notes));
  return 0;                                                      // 16: closeEvent
}

namespace shell {

void tell_start_failure(const std::string& problem) {
  std::cerr << "station: " << problem << std::endl;
  log_error(Subsystem::StartUp, problem);
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform == "minimal") return;  // nobody to read a box
  show_warning(nullptr, "Meridal", QString::fromStdString(problem));
}

QAction* build_settings_menu(QMainWindow* window) {
  QMenu* settings = window->menuBar()->addMenu("Settings");
  settings->setTearOffEnabled(false);
  QAction* com = settings->addAction("COM", [window] { open_com_settings(window, widget_screen()); });
  settings->addAction("Device Configuration", [window] { open_device_configuration(window); });
  settings->addAction("Wifi Configuration", [window] { open_wifi_configuration(window); });
  settings->addAction("Export", [] { open_history_window(); });
  settings->addAction("Open Log", [] { open_log_file(); });
  settings->addSeparator();
  settings->addAction("Exit", [] { close("Exit chosen"); });
  return com;
}

void open_log_file() {
  const QString folder = QDir::currentPath() + "//data_log";
  const QString chosen = QFileDialog::getOpenFileName(nullptr, QString(), folder);
  if (chosen.isEmpty()) return;
  open_with_desktop(chosen, [](const QString& text) { show_info(nullptr, "Info", text); });
}

void close(const std::string& reason) {
  for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
  finish(reason);
}

void finish(const std::string& reason, int status) {
  // Every reading is in the spool or the database already, so nothing is pending; ending
  // the process at once also ends a reader blocked in a read and a move under way, which
  // the engine's journal undoes at the next start.
  release_port_before_exit();
  keep_held_readings();
  unlock_working_folder();
  diagnostic(status == 0 ? Level::Info : Level::Error, Subsystem::StartUp, "exit: " + reason);
  close_station_log();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

void close_main_window() { close("the main window was closed"); }

}  // namespace shell
