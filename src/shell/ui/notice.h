#pragma once
#include <QString>
#include <QWidget>

#include "records/reading_spool.h"

// What History Search and Update say when another program holds the file beyond the wait.
inline constexpr const char* kRecordsFileBusy = "The records file is busy; try again.";

// An information box with one OK button; returns when the operator has closed it.
void show_info(QWidget* parent, const QString& title, const QString& text);
// The same with a warning's icon.
void show_warning(QWidget* parent, const QString& title, const QString& text);

// A reading that could not be saved: one non-modal box, reused, that names spool's database
// and the engine's error and counts the readings that still wait in spool to be saved.
void show_unsaved_reading_notice(const QString& error, const ReadingSpool& spool);
// Waiting readings were saved: the open box counts again.
void refresh_unsaved_reading_notice(const ReadingSpool& spool);
