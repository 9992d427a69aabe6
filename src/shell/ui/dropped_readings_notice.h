#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstddef>

// UI thread: the notice of readings the input discard after a body reading dropped, one
// non-modal box, reused while it is open, that counts them and says when they were dropped,
// so that those people are measured again. The box goes with the notice.
class DroppedReadingsNotice {
 public:
  DroppedReadingsNotice() = default;
  ~DroppedReadingsNotice();
  DroppedReadingsNotice(const DroppedReadingsNotice&) = delete;
  DroppedReadingsNotice& operator=(const DroppedReadingsNotice&) = delete;

  // count readings were dropped at when: the box adds them.
  void show(std::size_t count, const QString& when);

 private:
  QPointer<QMessageBox> box_;
  std::size_t total_ = 0;    // since the box was opened
  QStringList times_;        // the latest, each with its count
  std::size_t earlier_ = 0;  // times no longer listed
};
