#pragma once
#include <QString>
#include <string>

// Opens a new, independent History window on the records file at database_path: records of
// a picked date, and their export (or every record's) to data_log/dd_mm_yyyy.xlsx.
void open_history_window(const std::string& database_path);

// The site server's state in one line, shown at the foot of every History window from now
// on; UI thread only.
void show_site_status(const QString& text);
