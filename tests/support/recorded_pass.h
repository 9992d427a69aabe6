#pragma once
// A pass over a recording screen and port, with fresh program state and reader run, in a
// fresh working folder: what a test of the pass's steps builds. No Qt and no window.
#include <string>
#include <string_view>
#include <vector>

#include "common/app_state.h"
#include "device_link/reader/reader_pass.h"
#include "records/reading_spool.h"
#include "support/recording_screen.h"
#include "support/temp_dir.h"

// What the line changed besides indicators C and D, which every line sets.
inline std::vector<std::string> pass_effects(std::string_view line, PassContext& context,
                                             RecordingScreen& screen) {
  screen.calls.clear();
  handle_line(line, context);
  std::vector<std::string> effects;
  for (const std::string& call : screen.calls)
    if (!call.starts_with("indicator C") && !call.starts_with("indicator D"))
      effects.push_back(call);
  return effects;
}

struct RecordedPass {
  std::vector<std::string> effects_of(std::string_view line) {
    return pass_effects(line, context, screen);
  }

  TempWorkDir dir;
  AppState state;
  ReadingSpool spool;
  RecordingScreen screen;
  RecordingPort port;
  ReaderRun run;
  PassContext context{screen, port, run, state.device, state.reader, spool};
};
