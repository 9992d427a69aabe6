#pragma once
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "records/reading_spool.h"

// What History Search and Update say when another program holds the file beyond the wait.
inline constexpr const char* kRecordsFileBusy = "The records file is busy; try again.";

// An information box with one OK button; returns when the operator has closed it.
// while_open gets the box before it shows, for a text that changes while it is open.
void show_info(QWidget* parent, const QString& title, const QString& text,
               const std::function<void(QMessageBox&)>& while_open = {});
// The same with a warning's icon.
void show_warning(QWidget* parent, const QString& title, const QString& text);
// A warning that asks: whether the operator pressed yes rather than no (or closed it).
bool ask_warning(QWidget* parent, const QString& title, const QString& text, const QString& yes,
                 const QString& no);

// A warning box titled "Info" that stays open beside the window (not modal) and goes when
// closed; for notices whose text grows while they stay open.
QMessageBox* open_lasting_warning();

// UI thread: the notice of readings that could not be saved, one non-modal box, reused, that
// names spool's database and the engine's error and counts the readings that still wait in
// spool to be saved. The box goes with the notice.
class UnsavedReadingNotice {
 public:
  explicit UnsavedReadingNotice(const ReadingSpool& spool) : spool_(spool) {}
  ~UnsavedReadingNotice();
  UnsavedReadingNotice(const UnsavedReadingNotice&) = delete;
  UnsavedReadingNotice& operator=(const UnsavedReadingNotice&) = delete;

  // A reading could not be saved: the box shows why, and how many wait.
  void show(const QString& error);
  // Waiting readings were saved: the open box counts again.
  void refresh();

 private:
  const ReadingSpool& spool_;
  QPointer<QMessageBox> box_;
  QString last_error_;
};
