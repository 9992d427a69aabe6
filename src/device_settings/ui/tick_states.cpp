#include "device_settings/ui/tick_states.h"
#include "common/thread_checks.h"

void TickStates::set(Tick tick, bool ticked) {
  ui_thread_only();
  bool& slot = ticks_[static_cast<int>(tick)];
  if (slot == ticked) return;
  slot = ticked;
  emit changed(tick, ticked);
}

void TickStates::untick_all() {
  for (Tick tick : {Tick::Celsius, Tick::Fahrenheit, Tick::Surface, Tick::Body, Tick::Counter})
    set(tick, false);
}
