#include "history/ui/history_window.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/ui/off_ui_thread.h"
#include "common/thread_checks.h"
#include "history/day_chart_data.h"
#include "history/export_records.h"
#include "history/ui/day_chart_window.h"
#include "records/store.h"
#include "shell/ui/notice.h"
#include "shell/ui/record_table_model.h"
#include "shell/ui/record_table_view.h"

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 300;
constexpr int kColumnWidth = 110;
constexpr int kVisibleRows = 10;
constexpr int kTableMargin = 5;

// The month/year bar in darkblue and white; the day grid's border closes a 2 px darkblue
// frame under it (a border on the calendar widget itself would be painted over).
constexpr const char* kCalendarStyle =
    "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: darkblue; }"
    "QCalendarWidget QToolButton { color: white; background-color: darkblue; }"
    "QCalendarWidget QAbstractItemView { border: 2px solid darkblue; border-top: none; }";

// Copied by value into each handler. The widget pointers own nothing, and the widgets go with
// window; background work must therefore take the plain values it needs and not this struct.
struct HistoryWindow {
  std::string database_path;
  OffUiThreadCalls* calls = nullptr;  // the station's, which outlive the window's handlers
  QWidget* window = nullptr;
  QDateEdit* picker = nullptr;
  RecordTableModel* model = nullptr;
  QPushButton* search = nullptr;
  QPushButton* export_button = nullptr;
  QPushButton* export_all = nullptr;
  // The date the table lists, shared by every handler of the window; empty before a Search.
  std::shared_ptr<std::string> listed_date = std::make_shared<std::string>();
};

// Fractions of the window as pixels: at(0.9, 0.11) is 0.9 * 800 and 0.11 * 300, so (720, 33).
QPoint at(double relx, double rely) {
  return {static_cast<int>(std::lround(relx * kWindowWidth)),
          static_cast<int>(std::lround(rely * kWindowHeight))};
}

std::string picked_date(const HistoryWindow& w) {
  return w.picker->date().toString("dd-MM-yyyy").toStdString();
}

// What a search brings back to the UI thread. When error is set, rows may hold what was read
// before the failure, and those are not shown.
struct SearchOutcome {
  std::vector<TableRow> rows;
  std::optional<StoreError> error;
};

// The query runs off the UI thread; Search waits greyed out until its rows are listed.
void search(const HistoryWindow& w) {
  w.model->clear();
  // Read here because the picker is a widget and may be used only on the UI thread; the query gets
  // the text.
  const std::string date = picked_date(w);
  *w.listed_date = date;
  // Keeps a second search from starting while this one is out, so results cannot arrive in the
  // wrong order.
  w.search->setEnabled(false);
  w.calls->run<SearchOutcome>(
      w.window,
      [date, database_path = w.database_path] {
        // Filled by the worker alone and handed over by return, so the two threads share no rows
        // and need no lock.
        SearchOutcome outcome;
        try {
          records_by_date(database_path, date, [&](const StoredRecord& stored) {
            outcome.rows.push_back(TableRow{stored});
          });
        } catch (const StoreError& error) {
          outcome.error = error;
        }
        return outcome;
      },
      [w](SearchOutcome outcome) {
        // Comes before the outcome is looked at, so the button works again after a failure too.
        w.search->setEnabled(true);
        if (!outcome.error) {
          // The model is filled in one go, and only after the whole query succeeded; otherwise it
          // stays empty as search left it.
          w.model->assign(std::move(outcome.rows));
          return;
        }
        show_info(w.window, "Info",
                  outcome.error->busy()
                      ? QString(kRecordsFileBusy)
                      : QString::fromStdString(store_failure(w.database_path, *outcome.error)));
      });
}

// Charts the rows the table lists now, without asking the store again.
void chart(const HistoryWindow& w) {
  const RecordTableModel& model = *w.model;
  const DayChartData data = day_chart_data(
      static_cast<std::size_t>(model.rowCount()), [&](std::size_t row) -> const Record& {
        return model.row_at(static_cast<int>(row)).stored.record;
      });
  readings_chart(w.listed_date->empty() ? picked_date(w) : *w.listed_date, data);
}

// A large export's dialog, made on the UI thread once the export has counted its records.
struct ExportDialog {
  // Both pointers turn null by themselves when their widget is destroyed, which is how later steps
  // notice that the window or the dialog has gone. They are to be read on the UI thread only.
  QPointer<QWidget> window;
  QPointer<QProgressDialog> progress;
};

void open_progress(ExportDialog& dialog, const QString& target, std::size_t total) {
  // The window may have been closed while the records were being counted; then no dialog is
  // opened, and the updates that follow find none.
  if (!dialog.window) return;
  // Being a child of the window, the dialog goes with it if the window is destroyed first.
  auto* progress = new QProgressDialog(dialog.window);
  dialog.progress = progress;
  progress->setWindowTitle("Export");
  // The progress callback has no way to stop the export, so no Cancel is offered.
  progress->setCancelButton(nullptr);
  progress->setWindowModality(Qt::ApplicationModal);
  progress->setRange(0, 100);
  progress->setMinimumDuration(0);
  progress->setLabelText(QString("Writing %1\n0 of %2 records").arg(target).arg(total));
  progress->show();
}

// Called on the export's thread: shows how far it is on the UI thread, in order.
ExportProgress show_progress(const std::shared_ptr<ExportDialog>& dialog, const std::string& path,
                             std::size_t total) {
  if (!shows_progress(total)) return {};
  const QString target = QString::fromStdString(path);
  post_to_ui_thread([dialog, target, total] { open_progress(*dialog, target, total); });
  return progress_steps(total, [dialog, target, total](std::size_t shown) {
    post_to_ui_thread([dialog, target, total, shown] {
      if (!dialog->progress) return;
      dialog->progress->setLabelText(
          QString("Writing %1\n%2 of %3 records").arg(target).arg(shown).arg(total));
      dialog->progress->setValue(static_cast<int>(shown * 100 / total));
    });
  });
}

// The result of an export in three cases: failure set, with the text to show; no failure and 0
// written, when there was nothing to export; otherwise the number written.
struct ExportOutcome {
  std::size_t written = 0;
  std::optional<QString> failure;
};

// Search and the exports are switched together, so neither can start while an export runs.
void set_store_buttons_enabled(const HistoryWindow& w, bool enabled) {
  for (QPushButton* button : {w.search, w.export_button, w.export_all})
    if (button) button->setEnabled(enabled);
}

// The records are read and written off the UI thread; Search and both exports wait greyed
// out meanwhile. The outcome is told even when the window was closed in the meantime.
void run_export(const HistoryWindow& w, RecordSource source) {
  const std::string date = picked_date(w);
  const std::string path = export_file(kExportFolder, date);
  auto dialog = std::make_shared<ExportDialog>(ExportDialog{w.window, nullptr});
  set_store_buttons_enabled(w, false);
  w.calls->run<ExportOutcome>(
      QCoreApplication::instance(),
      [date, path, dialog, source = std::move(source), database_path = w.database_path] {
        ExportOutcome outcome;
        try {
          outcome.written = export_records(kExportFolder, date, source, [&](std::size_t total) {
            return show_progress(dialog, path, total);
          });
        } catch (const ExportError& error) {
          outcome.failure = QString::fromStdString(error.what());
        } catch (const StoreError& error) {
          outcome.failure =
              error.busy()
                  ? QString(kRecordsFileBusy)
                  : QString::fromStdString(export_store_failure(database_path, path, error));
        }
        return outcome;
      },
      [w, dialog](ExportOutcome outcome) {
        delete dialog->progress;
        QWidget* window = dialog->window;
        if (window) set_store_buttons_enabled(w, true);
        if (outcome.failure) {
          show_info(window, "Info", *outcome.failure);
          return;
        }
        if (outcome.written == 0) {
          show_info(window, "Info!", "No data Found");
          // The window may have been closed while the box waited.
          if (dialog->window) dialog->window->close();
          return;
        }
        if (window) window->close();
        show_info(nullptr, "Info", " Export Completed \n Please check into the data_log folder");
      });
}

void export_data(const HistoryWindow& w) {
  run_export(w, date_records(w.database_path, picked_date(w)));
}

// The picked date does not limit the records here, but run_export still names the file after it.
void export_all(const HistoryWindow& w) { run_export(w, every_record(w.database_path)); }

void place_table(QWidget* window, RecordTableModel* model) {
  QTableView* table = make_record_table_view(window, model, kColumnWidth);
  table->setObjectName("history_table");
  // Taken from the view as it was made, so the height below holds ten rows whatever size the view
  // gave them.
  const int row_height = table->verticalHeader()->defaultSectionSize();
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  const int frame = 2 * table->frameWidth();
  // Seven columns of 110 pixels plus the frame on both sides; with no scroll bars, nothing else
  // needs room.
  const int width = 7 * kColumnWidth + frame;
  const int height =
      table->horizontalHeader()->sizeHint().height() + kVisibleRows * row_height + frame;
  table->setFixedSize(width, height);
  table->move((kWindowWidth - width) / 2, kWindowHeight - kTableMargin - height);
}

QDateEdit* place_date_picker(QWidget* window) {
  auto* picker = new QDateEdit(QDate::currentDate(), window);
  picker->setCalendarPopup(true);
  picker->setDisplayFormat("dd-MM-yyyy");
  picker->calendarWidget()->setStyleSheet(kCalendarStyle);
  // The date with its drop-down arrow: about twelve characters, and clear of "Search".
  picker->resize(picker->sizeHint());
  picker->move(at(0.7, 0.12));
  return picker;
}

// Returns the button unconnected: the handlers need a HistoryWindow, and that can be filled only
// once all the buttons exist.
QPushButton* place_button(QWidget* window, const char* text, double relx, double rely) {
  auto* button = new QPushButton(text, window);
  // As wide as its text needs, so the two buttons on the right do not overlap.
  const int padding = button->fontMetrics().averageCharWidth();
  button->resize(button->fontMetrics().horizontalAdvance(text) + 2 * padding,
                 button->sizeHint().height());
  button->move(at(relx, rely));
  return button;
}

void on_click(QPushButton* button, std::function<void()> handler) {
  // The button's window is the context, so a handler is not called once that window is gone.
  QObject::connect(button, &QPushButton::clicked, button->window(), std::move(handler));
}

}  // namespace

void open_history_window(const std::string& database_path, SiteStatusLine& site_line,
                         OffUiThreadCalls& calls) {
  auto* window = new QWidget(nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("History");
  window->setFixedSize(kWindowWidth, kWindowHeight);
  window->move(300, 150);

  auto* model = new RecordTableModel(window);
  place_table(window, model);

  auto* label = new QLabel("Choose Date", window);
  label->move(at(0.7, 0.03));
  QDateEdit* picker = place_date_picker(window);
  QPushButton* chart_button = place_button(window, "Chart", 0.62, 0.11);
  QPushButton* search_button = place_button(window, "Search", 0.83, 0.11);
  QPushButton* export_button = place_button(window, "Export", 0.9, 0.11);
  QPushButton* export_all_button = place_button(window, "Export All", 0.02, 0.11);
  // The values follow the order of the fields. The three buttons have the same type, so swapping
  // them would still compile. listed_date is left to its default, and the copies of w taken below
  // all share that one string.
  const HistoryWindow w{database_path, &calls,        window,        picker,
                        model,         search_button, export_button, export_all_button};
  on_click(chart_button, [w] { chart(w); });
  on_click(search_button, [w] { search(w); });
  on_click(export_button, [w] { export_data(w); });
  on_click(export_all_button, [w] { export_all(w); });
  site_line.place_in(window);
  window->show();
}

void SiteStatusLine::place_in(QWidget* window) {
  ui_thread_only();
  // Until a text has been shown there is nothing to place, and the window gets no label.
  if (!text_) return;
  auto* label = new QLabel(*text_, window);
  label->setObjectName("site_status");
  label->setTextFormat(Qt::PlainText);  // the server's own words may be in it
  // Left of "Choose Date", above "Export All".
  label->setGeometry(kTableMargin, at(0, 0.02).y(), at(0.68, 0).x() - kTableMargin,
                     label->sizeHint().height());
  // Drops the entries of windows that have been destroyed, so the list does not grow with every
  // window opened.
  std::erase_if(labels_, [](const QPointer<QLabel>& l) { return l.isNull(); });
  labels_.emplace_back(label);
}

void SiteStatusLine::show(const QString& text) {
  ui_thread_only();
  // Kept for windows opened later, which take their first text from it; the loop brings the labels
  // already placed up to date.
  text_ = text;
  for (const QPointer<QLabel>& label : labels_)
    if (label) label->setText(text);
}
