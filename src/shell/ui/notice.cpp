#include "shell/ui/notice.h"

#include <QPushButton>

#include "common/thread_checks.h"
#include "records/reading_spool.h"

namespace {

// On the heap, never on the stack: while the box waits, a signal may close the station, and
// a window that goes then must not free a box that lives in this frame.
void run_box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
             const std::function<void(QMessageBox&)>& while_open = {}) {
  QPointer<QMessageBox> box = new QMessageBox(icon, title, text, QMessageBox::Ok, parent);
  // The text may hold a file name, an engine's error or what the operator typed.
  box->setTextFormat(Qt::PlainText);
  if (while_open) while_open(*box);
  box->exec();
  delete box.data();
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

void show_info(QWidget* parent, const QString& title, const QString& text,
               const std::function<void(QMessageBox&)>& while_open) {
  run_box(QMessageBox::Information, parent, title, text, while_open);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
  run_box(QMessageBox::Warning, parent, title, text);
}

bool ask_warning(QWidget* parent, const QString& title, const QString& text, const QString& yes,
                 const QString& no) {
  // On the heap, as run_box's.
  QPointer<QMessageBox> box =
      new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
  box->setTextFormat(Qt::PlainText);
  QPushButton* agreed = box->addButton(yes, QMessageBox::DestructiveRole);
  box->setDefaultButton(box->addButton(no, QMessageBox::RejectRole));
  box->exec();
  const bool yes_pressed = box && box->clickedButton() == agreed;
  delete box.data();
  return yes_pressed;
}

QMessageBox* open_lasting_warning() {
  auto* box = new QMessageBox(QMessageBox::Warning, "Info", QString(), QMessageBox::Ok);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setModal(false);
  box->setTextFormat(Qt::PlainText);
  return box;
}

UnsavedReadingNotice::~UnsavedReadingNotice() { delete box_.data(); }

void UnsavedReadingNotice::show(const QString& error) {
  ui_thread_only();
  if (!box_) box_ = open_lasting_warning();
  last_error_ = error;
  set_unsaved_text(box_, error, spool_);
  box_->show();
}

void UnsavedReadingNotice::refresh() {
  ui_thread_only();
  if (box_) set_unsaved_text(box_, last_error_, spool_);
}
