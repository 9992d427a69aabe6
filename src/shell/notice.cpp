/*
 * Shows message boxes in two ways: one blocks its caller in a nested event loop, the other stays
 * open beside the work and is updated in place.
 */
#include "shell/notice.h"

#include <QMessageBox>
#include <QPointer>

#include "common/app_state.h"

void show_info(QWidget* parent, const QString& title, const QString& text) {
  // The text may hold a file name, an engine's error or what the operator typed.
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

void show_unsaved_reading_notice(const QString& error) {
  static QPointer<QMessageBox> box;
  static int unsaved = 0;
  // Closing deletes the box, which empties the QPointer, so the next failure builds a new box and
  // counts from 1 again.
  if (!box) {
    box = new QMessageBox(QMessageBox::Warning, "Info", QString(), QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->setTextFormat(Qt::PlainText);
    unsaved = 0;
  }
  unsaved += 1;
  box->setText(QString("%1 reading(s) NOT saved in %2.\nLast error: %3\n"
                       "They are listed struck through in the table.")
                   .arg(unsaved)
                   .arg(QString::fromStdString(app().database_path), error));
  box->show();
}
