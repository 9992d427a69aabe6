#include "common/app_state.h"

AppState& app() {
  static AppState state;
  return state;
}

void queue_command(const std::string& hex_text) {
  AppState& state = app();
  std::lock_guard lock(state.pending_mutex);
  state.pending.hex_text = hex_text;
  state.pending.waiting = true;
}

bool take_pending_command(std::string& hex_text) {
  AppState& state = app();
  std::lock_guard lock(state.pending_mutex);
  if (!state.pending.waiting) return false;
  state.pending.waiting = false;
  hex_text = state.pending.hex_text;
  return true;
}

SettingsMirror read_mirror() {
  AppState& state = app();
  std::lock_guard lock(state.mirror_mutex);
  return state.mirror;
}
