#include "shell/ui/notice.h"

#include <QMessageBox>
#include <QPointer>

#include "common/ui/ui_thread.h"
#include "records/reading_spool.h"

namespace {

// On the heap, never on the stack: while the box waits, a signal may close the station, and
// a window that goes then must not free a box that lives in this frame.
void run_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text) {
  QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  // The text may hold a file name, an engine's error or what the operator typed.
  box->setTextFormat(Qt::PlainText);
  box->exec();
  delete box.data();
}

QPointer<QMessageBox>& unsaved_notice() {
  ui_thread_only();
  static QPointer<QMessageBox> box;
  return box;
}

// Counts what still waits, which the retry makes smaller.
void set_unsaved_text(QMessageBox* box, const QString& error, const ReadingSpool& spool) {
  const QString file = QString::fromStdString(spool.database_file());
  const std::size_t waiting = spool.count();
  if (waiting == 0) {
    box->setText(QString("All readings that waited are now saved in %1.").arg(file));
    return;
  }
  box->setText(QString("%1 reading(s) NOT saved in %2.\nLast error: %3\n"
                       "They are listed struck through in the table.")
                   .arg(waiting)
                   .arg(file, error));
}

}  // namespace

void show_info(QWidget* parent, const QString& title, const QString& text) {
  run_box(QMessageBox::Information, parent, title, text);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
  run_box(QMessageBox::Warning, parent, title, text);
}

void show_unsaved_reading_notice(const QString& error, const ReadingSpool& spool) {
  QPointer<QMessageBox>& box = unsaved_notice();
  if (!box) {
    box = new QMessageBox(QMessageBox::Warning, "Info", QString(), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setTextFormat(Qt::PlainText);
  }
  box->setProperty("last_error", error);
  set_unsaved_text(box, error, spool);
  box->show();
}

void refresh_unsaved_reading_notice(const ReadingSpool& spool) {
  if (QMessageBox* box = unsaved_notice())
    set_unsaved_text(box, box->property("last_error").toString(), spool);
}
