/*
 * Passes commands and settings between threads by copying them under their own lock.
 */
#include "common/app_state.h"

void SharedDeviceState::queue_command(const std::string& hex_text) {
  const std::lock_guard lock(pending_mutex);
  pending.hex_text = hex_text;
  pending.waiting = true;
}

bool SharedDeviceState::take_pending_command(std::string& hex_text) {
  const std::lock_guard lock(pending_mutex);
  if (!pending.waiting) return false;
  // The flag alone marks a command as taken; its text stays until overwritten.
  pending.waiting = false;
  hex_text = pending.hex_text;
  return true;
}

SettingsMirror SharedDeviceState::read_mirror() {
  const std::lock_guard lock(mirror_mutex);
  return mirror;
}
