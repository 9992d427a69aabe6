#include "device_settings/ui/tick_states.h"
#include "common/ui/ui_thread.h"

void TickStates::set(Tick tick, bool ticked) {
  bool& slot = ticks_[static_cast<int>(tick)];
  if (slot == ticked) return;
  slot = ticked;
  emit changed(tick, ticked);
}

void TickStates::untick_all() {
  for (Tick tick : {Tick::Celsius, Tick::Fahrenheit, Tick::Surface, Tick::Body, Tick::Counter})
    set(tick, false);
}

TickStates& tick_states() {
  ui_thread_only();
  static TickStates states;
  return states;
}
