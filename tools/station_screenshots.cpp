// Runs the station in the current folder against a device on the given port, opens every
// window as an operator would, and saves a picture of each into the given folder.
// Used by scripts/screenshots.sh under Xvfb.
#include <QAbstractButton>
#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTableView>
#include <iostream>
#include <pty.h>
#include <unistd.h>

#include "common/app_state.h"
#include "common/date_time_text.h"
#include "common/ui/station_font.h"
#include "device_link/ui/com_dialog.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/wifi_dialog.h"
#include "history/ui/history_window.h"
#include "realistic_day.h"
#include "records/store.h"
#include "records/ui/update_dialog.h"
#include "shell/ui/dashboard.h"
#include "shell/station_window.h"
#include "shell/station.h"

namespace {

// Filled in once by main, before the first save, which builds each picture's path from it.
QString out_folder;

// Polls done while running the event loop here, so timers, repaints and queued signals still get
// through while main waits. The condition is tested before the clock, so one that already holds
// returns true at once; false means timeout_ms ran out first.
template <typename Done>
bool wait_for(Done done, int timeout_ms = 15000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// Its condition never holds, so wait_for runs its full time: a fixed pause in which layouts and
// repaints finish.
void settle(int ms = 400) {
  wait_for([&] { return false; }, ms);
}

// Settles first so that late repaints are in the picture. grab renders the widget itself, not the
// screen, so windows lying over it do not show.
void save(QWidget* window, const char* name) {
  settle();
  const QString path = out_folder + "/" + name;
  if (!window->grab().save(path)) std::cerr << "cannot save " << path.toStdString() << "\n";
  std::cout << "saved " << path.toStdString() << std::endl;
}

// Skips hidden windows, which Qt also lists as top-level; nullptr when no visible window has
// exactly this title.
QWidget* top_level_titled(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == title) return w;
  return nullptr;
}

// Presses the first button whose text matches exactly, then stops; with no match nothing happens.
// A disabled button ignores click().
void click(QWidget* window, const QString& text) {
  for (auto* button : window->findChildren<QAbstractButton*>())
    if (button->text() == text) return button->click();
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) {
    std::cerr << "usage: station_screenshots PORT OUT_FOLDER\n";
    return 2;
  }
  const std::string port = argv[1];
  QApplication application(argc, argv);
  keep_station_font();
  out_folder = QString::fromLocal8Bit(argv[2]);
  Station station;
  if (station.start_up() != 0) return 1;
  StationWindow* window = &station.window();
  window->show();
  settle();

  AppState& state = station.state();
  open_com_settings(window, state.ui, station.reader(), station.dialogs().com);
  on_select(state.ui, port);
  start(state.ui, station.reader());
  QWidget* com = station.dialogs().com.window();
  wait_for([&] { return station.dialogs().com.get()->portcon->text() == "Connected"; });
  save(com, "com_dialog.png");

  // Readings in all four bands, three of them named in other scripts.
  RecordTableModel& model = *station.dashboard().model;
  wait_for(
      [&] {
        return model.rowCount() >= 4 && model.row_at(0).saved && model.row_at(1).saved &&
               model.row_at(2).saved;
      },
      30000);
  const char* const names[][3] = {{"E2041", "王小明", "+86 10 5555 0101"},
                                  {"E2042", "محمد علي", "+20 2 5555 0102"},
                                  {"E2043", "Анна Петрова", "+7 495 555 0103"}};
  for (int row = 0; row < 3; ++row) {
    if (!update_identity(state.database_path, model.row_at(row).stored, names[row][0],
                         names[row][1], names[row][2]))
      std::cerr << "cannot name the reading of row " << row << "\n";
    model.set_identity(row, names[row][0], names[row][1], names[row][2]);
  }
  const StoredRecord named_in_chinese = model.row_at(0).stored;
  save(window, "dashboard.png");
  // A narrower screen: the table scrolls sideways.
  const QSize full = window->size();
  window->resize(1024, 768);
  save(window, "dashboard_1024.png");
  window->resize(full);

  open_device_configuration(window, state.device, station.dialogs().device_configuration);
  QWidget* config = station.dialogs().device_configuration.current.window();
  read_dev_config(state.device);
  wait_for([&] {
    return station.dialogs().device_configuration.current.get()->read_status->text() == "Success";
  });
  save(config, "device_configuration.png");

  open_wifi_configuration(window, state.device, station.dialogs().wifi);
  QWidget* wifi = station.dialogs().wifi.window();
  scan_WiFi(state.device, station.dialogs().wifi);
  wait_for([&] { return station.dialogs().wifi.get()->wscr->toPlainText().contains("Workshop"); });
  station.dialogs().wifi.get()->ssid->setText("Office");
  station.dialogs().wifi.get()->pw->setText("secret-password");
  set_wifi(state.device, station.dialogs().wifi);
  wait_for([&] { return station.dialogs().wifi.get()->wifi_status->text() == "Connected"; });
  save(wifi, "wifi_configuration.png");

  // The simulator's readings join a busy day the store held already, for the day's chart.
  insert_records(state.database_path, realistic_day(today_text(), 1500));
  open_history_window(state.database_path, station.site_line(), station.store_calls());
  QWidget* history_window = top_level_titled("History");
  click(history_window, "Search");
  // Search reads off the UI thread and takes presses again once it has listed.
  wait_for([&] {
    for (const auto* button : history_window->findChildren<QAbstractButton*>())
      if (button->text() == "Search") return button->isEnabled();
    return false;
  });
  save(history_window, "history.png");
  click(history_window, "Chart");
  save(top_level_titled(QString::fromStdString("Readings of " + today_text())), "day_chart.png");

  for (int row = 0; row < model.rowCount(); ++row)
    if (model.row_at(row).stored.rowid == named_in_chinese.rowid)
      station.dashboard().record_table->setCurrentIndex(model.index(row, 0));
  open_update_window(state.database_path, state.ui.site_in_use, station.dashboard(),
                     station.store_calls());
  QWidget* update = top_level_titled("Update");
  const auto entries = update->findChildren<QLineEdit*>();
  if (entries.size() == 3) {
    entries[0]->setText(QString::fromStdString(named_in_chinese.record.employee_id));
    entries[1]->setText(QString::fromStdString(named_in_chinese.record.name));
    entries[2]->setText(QString::fromStdString(named_in_chinese.record.contact));
  }
  save(update, "update_dialog.png");
  update->close();

  // The device unplugged: the reader on a line whose device end goes.
  int device_end = -1;
  int station_end = -1;
  char line_name[128];
  if (openpty(&device_end, &station_end, line_name, nullptr, nullptr) == 0) {
    on_select(state.ui, line_name);
    start(state.ui, station.reader());
    wait_for([&] { return station.reader().connected_port() == std::string(line_name); });
    close(device_end);
    wait_for([&] { return station.dashboard().device_notice->isVisible(); });
    save(window, "dashboard_device_lost.png");
  } else {
    std::cerr << "no pseudo-terminal for the unplugged device\n";
  }
  std::cout.flush();
  std::_Exit(0);
}
