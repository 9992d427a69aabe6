#pragma once
#include "common/app_state.h"
#include "common/ui/off_ui_thread.h"
#include "device_link/pass_context.h"
#include "device_link/reader/reader.h"
#include "records/reading_spool.h"
#include "shell/widget_screen.h"

// What a test of the reader or the windows builds for itself, as the station does: the
// program's state, the spool, the dashboard, the dialogs' state and the screen made of the
// widgets, the reader's share and the reader.
struct StationParts {
  AppState state;
  ReadingSpool spool;
  WaitingRoom waiting_room;
  Dashboard dashboard;
  DialogWindows dialogs;
  WidgetScreen screen{spool, dashboard, dialogs};
  ReaderWorld reader_world() { return {state.device, state.reader, spool, waiting_room}; }
  DeviceReader reader{reader_world(), screen};
  OffUiThreadCalls store_calls;  // the Update dialog's
};
