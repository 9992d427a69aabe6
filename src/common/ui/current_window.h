#pragma once
#include <QPointer>
#include <QWidget>

#include "common/thread_checks.h"

// The widgets of a dialog kind's newest open window. Opening a window makes it current;
// once that window is destroyed there is no current window until the next opening, so a
// change aimed at it is dropped and an older open window never becomes current again.
template <typename Widgets>
class CurrentWindow {
 public:
  void make_current(QWidget* window, const Widgets& widgets) {
    ui_thread_only();
    window_ = window;
    widgets_ = widgets;
  }
  // The current window's widgets, or nullptr when none is open.
  const Widgets* get() const {
    ui_thread_only();
    return window_ ? &widgets_ : nullptr;
  }
  QWidget* window() const {
    ui_thread_only();
    return window_;
  }

 private:
  QPointer<QWidget> window_;
  Widgets widgets_{};
};
