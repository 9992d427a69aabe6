#pragma once
#include <functional>
#include <QLabel>
#include <QPushButton>
#include <QObject>
#include <QWidget>
#include <vector>

// Keeps children at fixed fractions of their window's width and height, also after the
// operator resizes the window. Owned by the window it is created for.
class RelativePlacement : public QObject {
 public:
  explicit RelativePlacement(QWidget* window);
  // Puts the widget's top-left corner at (relx * width, rely * height) of the window.
  void place(QWidget* widget, double relx, double rely);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Placed {
    QWidget* widget;
    double relx;
    double rely;
  };
  void move_to_place(const Placed& placed) const;

  QWidget* window_;
  std::vector<Placed> placed_;
};

// A push button at its natural size that runs the handler when clicked.
QPushButton* make_button(QWidget* window, const char* text, std::function<void()> action);

// A blank status label of a fixed pixel size on a white background.
QLabel* make_status_label(QWidget* parent, int width, int height);

// A label whose width is `chars` widths of the digit zero of its font, at its natural height.
QLabel* make_label_chars_wide(const QString& text, QWidget* parent, int chars);
