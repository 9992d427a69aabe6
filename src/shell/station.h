#pragma once
#include <QAction>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "device_link/pass_context.h"
#include "device_link/reader/reader.h"
#include "history/ui/history_window.h"
#include "records/reading_spool.h"
#include "shell/day_turn.h"
#include "shell/dialog_windows.h"
#include "shell/folder_lock.h"
#include "shell/startup_records.h"
#include "shell/station_window.h"
#include "shell/ui/dashboard.h"
#include "shell/widget_screen.h"
#include "site/forwarder/site_start.h"

// The station's state and its threads, owned in one place: run_station builds it on its
// stack, the windows and the reader get its parts by reference, and shut_down stops them in
// order. Members are built in the order they are declared and freed in reverse.
class Station {
 public:
  Station();
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Returns why this folder cannot be the station's (another station runs in it), or nothing.
  std::string lock_folder();
  // The start-up steps, in order; non-zero when start-up must stop (told as
  // shell::tell_start_failure does).
  int start_up();
  StationWindow& window() { return *window_; }
  AppState& state() { return state_; }
  ReadingSpool& spool() { return spool_; }
  WidgetScreen& screen() { return screen_; }
  DeviceReader& reader() { return reader_; }
  Dashboard& dashboard() { return dashboard_; }
  DialogWindows& dialogs() { return dialogs_; }
  SiteStatusLine& site_line() { return site_line_; }
  OffUiThreadCalls& store_calls() { return store_calls_; }

  // Every way the station ends (the menu's Exit, the window's close, a signal): the windows
  // hide and the event loop ends, boxes' own loops included. Frees nothing, since it may
  // run inside a box's loop.
  void close(const std::string& reason);
  // Exit and the window's close button: as close, once the readings held in memory will be
  // kept; when nothing on the disk can take them, only if the operator agrees to lose them.
  void close_keeping_readings(const std::string& reason);
  // After the event loop, on the UI thread: stops the listing, stops the reader and lets
  // the port go, waits for the store calls under way, lets the writer commit its move and
  // joins it, offers held readings to the spool, stops the site's forwarder, lets the
  // folder's lock go and writes the log's last line. A thread that does not stop within
  // kShutdownDeadline ends the process at once, said in the log. Returns the exit status.
  int shut_down();
  // Qt is ending the process with exit() (it lost the display): the same steps with
  // status, then the process ends at once.
  [[noreturn]] void finish_now(const std::string& reason, int status);

 private:
  ReaderWorld reader_world() { return {state_.device, state_.reader, spool_, waiting_room_}; }
  // The start-up steps.
  bool load_window_icon();
  std::optional<std::size_t> open_spool(QStringList& notes);
  bool build_dashboard_into_window();
  void start_site(QStringList& notes);
  void fill_screen();
  // Returns the COM entry.
  QAction* build_settings_menu();
  // The shutdown's steps; answer_reader: the event loop's posted changes are taken while the
  // reader ends.
  void stop(const std::string& reason, int status, bool answer_reader);

  AppState state_;
  FolderLock folder_lock_;
  ReadingSpool spool_;
  WaitingRoom waiting_room_;
  Dashboard dashboard_;
  DialogWindows dialogs_;
  WidgetScreen screen_{spool_, dashboard_, dialogs_};
  DeviceReader reader_{reader_world(), screen_};
  TodaysRecordsListing listing_{state_.database_path, spool_, dashboard_};
  DayTurn day_turn_{dashboard_};
  SiteStatusLine site_line_;
  OffUiThreadCalls store_calls_;  // History's and Update's
  SiteStart site_;
  std::unique_ptr<StationWindow> window_;
  std::string end_reason_ = "the event loop ended";
  bool closing_ = false;  // close has run
  bool shut_ = false;
};

// The readings an earlier run left in the spool, once the writer saved them.
using LastRunSaved = std::function<void(const std::vector<SavedReading>&)>;

// From now on the writer moves spool's readings into the database, and their rows in table
// take their rowids; a failed move is told in notice once until a move succeeds again.
// Readings of an earlier run, which have no row, go to last_run_saved.
void keep_saving_waiting_readings(ReadingSpool& spool, RecordTableModel& table,
                                  UnsavedReadingNotice& notice, LastRunSaved last_run_saved = {});
