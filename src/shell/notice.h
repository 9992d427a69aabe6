#pragma once
#include <QString>
#include <QWidget>

// An information box with one OK button; returns when the operator has closed it.
void show_info(QWidget* parent, const QString& title, const QString& text);

// A reading that could not be saved: one non-modal box, reused, that names the file and the
// engine's error and counts the readings lost from the store since the operator last closed it.
void show_unsaved_reading_notice(const QString& error);
