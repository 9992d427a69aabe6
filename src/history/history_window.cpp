/*
 * Builds the History window, where a day is picked and its records are listed or exported.
 * Searching and exporting run inside the button's click, on the thread that handles it, so the
 * window is busy until the store has been read. The handlers share a small set of pointers, copied
 * into each of them. The two exports differ only in the RecordSource they pass on; counting,
 * writing, progress, logging and messages are common to both.
 */
#include "history/history_window.h"

#include <QCalendarWidget>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "common/app_state.h"
#include "common/diagnostics.h"
#include "history/xlsx_export.h"
#include "records/store.h"
#include "shell/notice.h"
#include "shell/record_table_model.h"

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 300;
constexpr int kColumnWidth = 110;
constexpr int kVisibleRows = 10;
constexpr int kTableMargin = 5;
// Exports larger than this show how far they are; smaller ones finish before anyone waits.
constexpr std::size_t kProgressThreshold = 50'000;
constexpr std::size_t kProgressStep = 1'000;

// The month/year bar in darkblue and white; the day grid's border closes a 2 px darkblue
// frame under it (a border on the calendar widget itself would be painted over).
constexpr const char* kCalendarStyle =
    "QCalendarWidget QWidget#qt_calendar_navigationbar { background-color: darkblue; }"
    "QCalendarWidget QToolButton { color: white; background-color: darkblue; }"
    "QCalendarWidget QAbstractItemView { border: 2px solid darkblue; border-top: none; }";

// What the button handlers need, copied by value into each. The pointers own nothing: picker and
// model are children of window and go when it goes, and the handlers are connected with the window
// as context, so they stop with it.
struct HistoryWindow {
  QWidget* window = nullptr;
  QDateEdit* picker = nullptr;
  RecordTableModel* model = nullptr;
};

// Turns fractions of the window into pixels: at(0.7, 0.12) is 0.7 * 800 and 0.12 * 300, so (560,
// 36).
QPoint at(double relx, double rely) {
  return {static_cast<int>(std::lround(relx * kWindowWidth)),
          static_cast<int>(std::lround(rely * kWindowHeight))};
}

std::string picked_date(const HistoryWindow& w) {
  return w.picker->date().toString("dd-MM-yyyy").toStdString();
}

std::string store_failure(const std::exception& error) {
  return "Could not read the records from " + app().database_path + ": " + error.what();
}

void serach(const HistoryWindow& w) {
  // The table is emptied before the query, so a failed search leaves it empty and not showing the
  // rows of an earlier date.
  w.model->clear();
  std::vector<TableRow> rows;
  try {
    // Rows are gathered here first and reach the model only when the query has finished; if it
    // fails part of the way, the rows read so far are dropped.
    records_by_date(app().database_path, picked_date(w),
                    [&](const StoredRecord& stored) { rows.push_back(TableRow{stored}); });
  } catch (const StoreError& error) {
    show_info(w.window, "Info", QString::fromStdString(store_failure(error)));
    return;
  }
  w.model->assign(std::move(rows));
}

// Reads through the whole source just to learn how many records there are, which costs a full pass
// over the store.
std::size_t count_records(const RecordSource& source) {
  std::size_t count = 0;
  source([&](const StoredRecord&) { ++count; });
  return count;
}

void write_with_progress(QWidget* window, const std::string& path, const RecordSource& source,
                         std::size_t total) {
  // Exactly 50,000 records still go without a dialog; 50,001 get one. This also means the
  // percentage below is not divided by zero.
  if (total <= kProgressThreshold) {
    write_records_xlsx(path, source);
    return;
  }
  const QString target = QString::fromStdString(path);
  QProgressDialog progress(window);
  progress.setWindowTitle("Export");
  // The write callback returns nothing and so cannot stop the write; a Cancel button would have no
  // effect.
  progress.setCancelButton(nullptr);
  // For a modal dialog setValue also processes waiting events. That keeps the dialog painted while
  // the write holds this thread, and the modality keeps clicks from starting another search or
  // export meanwhile.
  progress.setWindowModality(Qt::ApplicationModal);
  progress.setRange(0, 100);
  // Shows the dialog at once, without the wait by which Qt otherwise spares short tasks one.
  progress.setMinimumDuration(0);
  progress.setLabelText(QString("Writing %1\n0 of %2 records").arg(target).arg(total));
  progress.show();
  write_records_xlsx(path, source, [&](std::size_t written) {
    // Updates come at every 1,000th record and at the counted total, so a count such as 50,400
    // also reaches 100 percent.
    if (written % kProgressStep != 0 && written != total) return;
    // The source is read again for the write and may give more records than were counted; the cap
    // keeps the text and the percentage within the total.
    const std::size_t shown = std::min(written, total);
    progress.setLabelText(
        QString("Writing %1\n%2 of %3 records").arg(target).arg(shown).arg(total));
    // Whole percent, rounded down: 12,000 of 60,000 gives 20.
    progress.setValue(static_cast<int>(shown * 100 / total));
  });
}

// Both exports: the folder first, then the records afresh from the store.
void export_records(const HistoryWindow& w, const RecordSource& source) {
  // The file is named after the picked date for both exports, including the one that writes every
  // record.
  const std::string path = export_path(picked_date(w));
  const auto started = std::chrono::steady_clock::now();
  std::size_t found = 0;
  try {
    ensure_export_folder();
    found = count_records(source);
    if (found == 0) {
      log_info(Subsystem::Export, "no records for " + path + "; nothing written");
      show_info(w.window, "Info!", "No data Found");
      // A window with WA_DeleteOnClose is deleted later, from the event loop, so w is still usable
      // until this handler returns.
      w.window->close();
      return;
    }
    write_with_progress(w.window, path, source, found);
  } catch (const ExportError& error) {
    log_error(Subsystem::Export, error.what());
    show_info(w.window, "Info", QString::fromStdString(error.what()));
    return;
  } catch (const StoreError& error) {
    // A store error carries only the engine's words, so the database and the file that was not
    // written are added here; an ExportError is shown as it stands.
    const std::string what = store_failure(error) + "; " + path + " was not written";
    log_error(Subsystem::Export, what);
    show_info(w.window, "Info", QString::fromStdString(what));
    return;
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  log_info(Subsystem::Export, "exported " + std::to_string(found) + " records to " + path +
                                  " in " + std::to_string(took.count()) + " ms");
  // The window is closed before the message is shown, which is why the message has no parent.
  w.window->close();
  show_info(nullptr, "Info", " Export Completed \n Please check into the data_log folder");
}

void export_data(const HistoryWindow& w) {
  // The date is fixed here and copied into the source, so the counting pass and the writing pass
  // ask for the same day.
  const std::string date = picked_date(w);
  export_records(
      w, [date](const RecordVisitor& visit) { records_by_date(app().database_path, date, visit); });
}

void export_all(const HistoryWindow& w) {
  export_records(w, [](const RecordVisitor& visit) { all_records(app().database_path, visit); });
}

void place_table(QWidget* window, RecordTableModel* model) {
  auto* table = new QTableView(window);
  table->setObjectName("history_table");
  table->setModel(model);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // The font's height plus 4 pixels; the rows are fixed at this, and the table's height below is
  // reckoned from it.
  const int row_height = table->fontMetrics().height() + 4;
  table->verticalHeader()->setDefaultSectionSize(row_height);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->horizontalHeader()->setDefaultSectionSize(kColumnWidth);
  table->horizontalHeader()->setHighlightSections(false);
  // Without scroll bars the columns and the ten rows fill the table exactly; further rows are
  // still reached with the wheel or the keys.
  table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  const int frame = 2 * table->frameWidth();
  // Seven columns of 110 make 770; with a frame of 1 pixel on each side the table is 772 wide and
  // sits 14 pixels from either edge of the window.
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

void place_button(QWidget* window, const char* text, double relx, double rely,
                  std::function<void()> handler) {
  auto* button = new QPushButton(text, window);
  // As wide as its text needs, so the two buttons on the right do not overlap.
  const int padding = button->fontMetrics().averageCharWidth();
  button->resize(button->fontMetrics().horizontalAdvance(text) + 2 * padding,
                 button->sizeHint().height());
  button->move(at(relx, rely));
  // The window is the context object, so the connection ends when the window is destroyed.
  QObject::connect(button, &QPushButton::clicked, window, std::move(handler));
}

}  // namespace

void history() {
  auto* window = new QWidget(nullptr);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("History");
  window->setFixedSize(kWindowWidth, kWindowHeight);
  window->move(300, 150);

  auto* model = new RecordTableModel(window);
  place_table(window, model);

  auto* label = new QLabel("Choose Date", window);
  label->move(at(0.7, 0.03));
  // The picker has to exist before the handlers below are made, because each takes its own copy of
  // w.
  const HistoryWindow w{window, place_date_picker(window), model};

  place_button(window, "Search", 0.83, 0.11, [w] { serach(w); });
  place_button(window, "Export", 0.9, 0.11, [w] { export_data(w); });
  place_button(window, "Export All", 0.02, 0.11, [w] { export_all(w); });
  window->show();
}
