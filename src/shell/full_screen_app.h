#pragma once
#include <QObject>
#include <QWidget>

// The Escape toggle between a framed and a borderless main window.
class FullScreenApp : public QObject {
  Q_OBJECT
 public:
  explicit FullScreenApp(QWidget* window);
  void toggle_geom();
  int count() const { return count_; }

 private:
  QWidget* window_;
  int count_ = 0;
};
