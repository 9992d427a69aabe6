#pragma once
#include <QObject>
#include <array>

#include "common/screen_changes.h"

// The five ticks (var1 to var5) that every Device configuration window shows, owned with
// those windows by the station. UI thread only: windows follow changed(); an operator's
// click, an opening, clear, a send and a report all write through set().
class TickStates : public QObject {
  Q_OBJECT
 public:
  bool get(Tick tick) const { return ticks_[static_cast<int>(tick)]; }
  void set(Tick tick, bool ticked);
  void untick_all();

 signals:
  void changed(Tick tick, bool ticked);

 private:
  std::array<bool, 5> ticks_{};
};
