#include "shell/ui/dropped_readings_notice.h"

#include "common/thread_checks.h"
#include "shell/ui/notice.h"

namespace {
// Times listed in the box at most, the latest; the total counts them all.
constexpr int kTimesListed = 10;
}  // namespace

DroppedReadingsNotice::~DroppedReadingsNotice() { delete box_.data(); }

void DroppedReadingsNotice::show(std::size_t count, const QString& when) {
  ui_thread_only();
  if (!box_) {
    box_ = open_lasting_warning();
    total_ = 0;
    times_.clear();
    earlier_ = 0;
  }
  total_ += count;
  times_.append(QString("%1 at %2").arg(count).arg(when));
  if (times_.size() > kTimesListed) {
    times_.removeFirst();
    ++earlier_;
  }
  QString text = QString(
                     "%1 reading(s) could not be taken: they came from the device while the "
                     "station was taking the reading before, and the device's input is "
                     "cleared after each reading.\nPlease measure those people again.\n\n")
                     .arg(total_);
  if (earlier_ > 0) text += QString("(%1 earlier time(s) not listed)\n").arg(earlier_);
  text += times_.join('\n');
  box_->setText(text);
  box_->show();
}
