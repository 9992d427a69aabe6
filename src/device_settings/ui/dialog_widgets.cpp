#include "device_settings/ui/dialog_widgets.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPalette>

RelativePlacement::RelativePlacement(QWidget* window) : QObject(window), window_(window) {
  window->installEventFilter(this);
}

void RelativePlacement::place(QWidget* widget, double relx, double rely) {
  // Kept as a raw pointer and used at each later resize, so the widget must live as long as the
  // window can be resized.
  placed_.push_back({widget, relx, rely});
  move_to_place(placed_.back());
}

bool RelativePlacement::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize)
    for (const Placed& placed : placed_) move_to_place(placed);
  // False lets the window handle the event itself as well; true would swallow it.
  return false;
}

void RelativePlacement::move_to_place(const Placed& placed) const {
  // Rounded, so that 0.69 of 300 is 207 and not 206.
  placed.widget->move(qRound(placed.relx * window_->width()),
                      qRound(placed.rely * window_->height()));
}

QLabel* make_status_label(QWidget* parent, int width, int height) {
  auto* label = new QLabel(parent);
  label->setFixedSize(width, height);
  label->setAlignment(Qt::AlignCenter);
  // Without this the label would not paint the background colour set in the palette below.
  label->setAutoFillBackground(true);
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, Qt::white);
  label->setPalette(palette);
  return label;
}

QLabel* make_label_chars_wide(const QString& text, QWidget* parent, int chars) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignCenter);
  const QFontMetrics metrics(label->font());
  label->resize(chars * metrics.horizontalAdvance('0'), label->sizeHint().height());
  return label;
}

QPushButton* make_button(QWidget* window, const char* text, std::function<void()> action) {
  auto* button = new QPushButton(text, window);
  button->adjustSize();
  QObject::connect(button, &QPushButton::clicked, std::move(action));
  return button;
}
