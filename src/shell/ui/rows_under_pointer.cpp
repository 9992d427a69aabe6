#include "shell/ui/rows_under_pointer.h"

#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>

namespace {

class RowsUnderPointer : public QObject {
 public:
  explicit RowsUnderPointer(QTableView* table) : QObject(table), table_(table) {
    table->installEventFilter(this);
    connect(table->model(), &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
              if (first == 0) follow_rows_on_top(last + 1);
            });
  }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Leave) table_->scrollToTop();
    return false;
  }

 private:
  void follow_rows_on_top(int count) {
    if (!table_->underMouse()) {
      table_->scrollToTop();
      return;
    }
    // The scroll bar's range takes the new rows now, not at the next layout.
    table_->doItemsLayout();
    const int step = table_->verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                         ? table_->verticalHeader()->defaultSectionSize()
                         : 1;
    QScrollBar* bar = table_->verticalScrollBar();
    bar->setValue(bar->value() + count * step);
  }

  QTableView* table_;
};

}  // namespace

void keep_rows_under_pointer(QTableView* table) { new RowsUnderPointer(table); }
