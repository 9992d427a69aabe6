/*
 * Escape switches the window between framed and borderless, with count_ as the state: 0 is framed,
 * 1 is borderless. The first press makes it 1; the second reaches 2 and wraps to 0.
 */
#include "shell/full_screen_app.h"

#include <QShortcut>

FullScreenApp::FullScreenApp(QWidget* window) : QObject(window), window_(window) {
  window_->setWindowFlag(Qt::FramelessWindowHint, false);
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window_);
  escape->setContext(Qt::WindowShortcut);
  connect(escape, &QShortcut::activated, this, &FullScreenApp::toggle_geom);
}

void FullScreenApp::toggle_geom() {
  count_ += 1;
  const QRect geometry = window_->geometry();
  const bool visible = window_->isVisible();
  if (count_ == 1) window_->setWindowFlag(Qt::FramelessWindowHint, true);
  if (count_ == 2) {
    window_->setWindowFlag(Qt::FramelessWindowHint, false);
    count_ = 0;
  }
  // Changing a window flag hides the window; keep its place and size.
  window_->setGeometry(geometry);
  // A window that was hidden before the switch stays hidden.
  if (visible) window_->show();
}
