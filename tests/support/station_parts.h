#pragma once
#include "common/app_state.h"
#include "device_link/pass_context.h"
#include "records/reading_spool.h"
#include "shell/widget_screen.h"

// What a test of the reader or the windows builds for itself, as the station does: the
// program's state, the spool, the dashboard and the screen made of the widgets, and the
// reader's share.
struct StationParts {
  AppState state;
  ReadingSpool spool;
  WaitingRoom waiting_room;
  Dashboard dashboard;
  WidgetScreen screen{spool, dashboard};
  ReaderWorld reader_world() { return {state.device, state.reader, spool, waiting_room}; }
};
