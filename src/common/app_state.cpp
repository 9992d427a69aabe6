#include "common/app_state.h"

AppState& app() {
  static AppState state;
  return state;
}

void queue_command(const std::string& hex_text) {
  AppState& state = app();
  std::lock_guard lock(state.pending_mutex);
  state.pending.rawdata = hex_text;
  state.pending.w_flag = true;
}

bool take_pending_command(std::string& hex_text) {
  AppState& state = app();
  std::lock_guard lock(state.pending_mutex);
  if (!state.pending.w_flag) return false;
  state.pending.w_flag = false;
  hex_text = state.pending.rawdata;
  return true;
}

SettingsMirror read_mirror() {
  AppState& state = app();
  std::lock_guard lock(state.mirror_mutex);
  return state.mirror;
}
