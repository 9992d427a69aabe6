#pragma once
#include <QLabel>
#include <QPointer>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "common/ui/off_ui_thread.h"

// UI thread: the site server's state in one line, owned by the station and shown in every
// History window once a state is known; none shows while no site is configured.
class SiteStatusLine {
 public:
  // The newest state: every open History window shows it, and so does each one opened later.
  void show(const QString& text);
  // A new History window takes the line, if a state is known.
  void place_in(QWidget* window);

 private:
  std::optional<QString> text_;
  std::vector<QPointer<QLabel>> labels_;
};

// Opens a new, independent History window on the records file at database_path: records of
// a picked date, and their export (or every record's) to data_log/dd_mm_yyyy.xlsx, read and
// written in calls; with site_line's state at its top.
void open_history_window(const std::string& database_path, SiteStatusLine& site_line,
                         OffUiThreadCalls& calls);
