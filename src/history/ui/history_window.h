#pragma once

// Opens a new, independent History window: records of a picked date, and their export
// (or every record's) to data_log/dd_mm_yyyy.xlsx.
void open_history_window();

#include <QString>

// The site server's state in one line, shown at the foot of every History window from now
// on; UI thread only.
void show_site_status(const QString& text);
