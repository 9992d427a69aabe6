#pragma once
#include <QString>
#include <QWidget>

// An information box with one OK button; returns when the operator has closed it.
void show_info(QWidget* parent, const QString& title, const QString& text);

// A reading that could not be saved: one non-modal box, reused, that names the file and the
// engine's error and counts the readings that still wait to be saved.
void show_unsaved_reading_notice(const QString& error);
// Waiting readings were saved: the open box counts again.
void refresh_unsaved_reading_notice();
