#include "records/ui/update_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <QWidget>

#include "common/diagnostics.h"
#include "common/ui/off_ui_thread.h"
#include "records/store.h"
#include "shell/ui/notice.h"

namespace {

constexpr int kEntryCharacters = 20;

struct UpdateWindow {
  std::string database_path;
  bool site_in_use;  // Updates are then noted for the site server
  OffUiThreadCalls* calls;
  // The main window's table, which may go while the dialog is open.
  QPointer<RecordTableModel> model;
  // The row focused when the dialog opened: it follows its record as rows come in on top.
  QPersistentModelIndex target;
  QWidget* window;
  QLineEdit* employee_id;
  QLineEdit* name;
  QLineEdit* contact;
  QPushButton* button;
};

struct Identity {
  std::string employee_id;
  std::string name;
  std::string contact;
};

// Stacks the widget centred, with its margin on both sides in each direction.
void stack(QVBoxLayout* column, QWidget* widget, int horizontal, int vertical) {
  auto* slot = new QHBoxLayout;
  slot->setContentsMargins(horizontal, vertical, horizontal, vertical);
  slot->addWidget(widget, 0, Qt::AlignHCenter);
  column->addLayout(slot);
}

// An empty entry as wide as kEntryCharacters digits of its font, with the style's frame.
QLineEdit* make_entry(QWidget* window, const char* name) {
  auto* entry = new QLineEdit(window);
  entry->setObjectName(name);
  constexpr int kInnerMargin = 2;  // QLineEdit's own gap between frame and text
  const QMargins text = entry->textMargins();
  const int text_width = entry->fontMetrics().horizontalAdvance(QString(kEntryCharacters, '0')) +
                         text.left() + text.right() + 2 * kInnerMargin;
  QStyleOptionFrame option;
  option.initFrom(entry);
  option.lineWidth = entry->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, entry);
  entry->setFixedWidth(entry->style()
                           ->sizeFromContents(QStyle::CT_LineEdit, &option,
                                              QSize(text_width, entry->sizeHint().height()), entry)
                           .width());
  return entry;
}

// The row that lists the record now: rows may have come in at the top since it was chosen.
void set_row_identity(RecordTableModel& model, const StoredRecord& target,
                      const Identity& identity) {
  for (int row = 0; row < model.rowCount(); ++row) {
    const TableRow& listed = model.row_at(row);
    if (!listed.saved || listed.stored.rowid != target.rowid ||
        listed.stored.record.date != target.record.date ||
        listed.stored.record.time != target.record.time)
      continue;
    model.set_identity(row, identity.employee_id, identity.name, identity.contact);
    return;
  }
}

// What the store holds for the record, or the texts the row showed when that cannot be read
// or the rowid now names another record.
Identity held_identity(const std::string& database_path, const StoredRecord& target,
                       const Identity& shown_before) {
  try {
    const auto held = record_by_rowid(database_path, target.rowid);
    if (held && held->record.date == target.record.date && held->record.time == target.record.time)
      return {held->record.employee_id, held->record.name, held->record.contact};
  } catch (const StoreError& error) {
    // The operator is shown the update's own error; the row keeps what it showed.
    log_warning(Subsystem::Store, "update: cannot read back record " +
                                      std::to_string(target.rowid) + ": " + error.what());
  }
  return shown_before;
}

struct UpdateOutcome {
  bool saved = false;
  bool busy = false;
  QString error;
  Identity shown;  // what the row shows when the update failed
};

// Off the UI thread: the update, and on a failure what the row should show again.
UpdateOutcome store_identity(const std::string& database_path, const StoredRecord& target,
                             const Identity& identity, const Identity& shown_before,
                             SiteNote site_note) {
  UpdateOutcome outcome;
  try {
    outcome.saved = update_identity(database_path, target, identity.employee_id, identity.name,
                                    identity.contact, site_note);
    if (outcome.saved) return outcome;
    outcome.error = "the record is no longer in the file";
  } catch (const StoreError& store_error) {
    outcome.error = QString::fromUtf8(store_error.what());
    outcome.busy = store_error.busy();
  }
  // Reading it back would wait for the same holder.
  outcome.shown = outcome.busy ? shown_before : held_identity(database_path, target, shown_before);
  return outcome;
}

// Writes the identity into the dialog's row and, off the UI thread, its record; the dialog
// closes once that is done. A failure puts back what the store has and is shown to the
// operator; while the file is busy the dialog stays open for another try.
void apply_to_target_row(const Identity& identity, const UpdateWindow& w) {
  if (!w.model || !w.target.isValid()) {
    w.window->close();
    return;
  }
  const TableRow& shown_row = w.model->row_at(w.target.row());
  if (!shown_row.saved) {
    show_info(w.window, "Info",
              "This reading was not saved in the database, so its identity cannot be stored.");
    w.window->close();
    return;
  }
  // A copy: the row's identity changes below.
  const StoredRecord target = shown_row.stored;
  const Identity shown_before{target.record.employee_id, target.record.name, target.record.contact};
  set_row_identity(*w.model, target, identity);
  w.button->setEnabled(false);
  w.calls->run<UpdateOutcome>(
      w.model,
      [=, database_path = w.database_path,
       site_note = w.site_in_use ? SiteNote::InOutbox : SiteNote::None] {
        return store_identity(database_path, target, identity, shown_before, site_note);
      },
      [target, model = w.model.data(), database_path = w.database_path,
       dialog = QPointer<QWidget>(w.window),
       button = QPointer<QPushButton>(w.button)](UpdateOutcome outcome) {
        // The context is the model: it lives while this runs.
        if (!outcome.saved) set_row_identity(*model, target, outcome.shown);
        if (outcome.busy) {
          show_info(dialog, "Info", kRecordsFileBusy);
          if (button) button->setEnabled(true);
          return;
        }
        if (!outcome.saved)
          show_info(dialog, "Info",
                    QString("The identity was not saved in %1: %2")
                        .arg(QString::fromStdString(database_path), outcome.error));
        if (dialog) dialog->close();
      });
}

// The Update button: the first empty field is reported, then the dialog closes either way.
void update(const UpdateWindow& w) {
  const struct {
    QLineEdit* entry;
    const char* missing;
  } fields[] = {{w.employee_id, "Please Enter the Employee ID"},
                {w.name, "Please Enter the Name"},
                {w.contact, "Please Enter the Contact"}};
  for (const auto& field : fields) {
    if (!field.entry->text().isEmpty()) continue;
    show_info(w.window, "Info", field.missing);
    w.window->close();
    return;
  }
  apply_to_target_row({w.employee_id->text().toStdString(), w.name->text().toStdString(),
                       w.contact->text().toStdString()},
                      w);
}

// The line that names the reading the dialog changes.
QLabel* make_reading_line(QWidget* window, const QModelIndex& target) {
  QString text = "No reading chosen";
  if (target.isValid()) {
    const Record& record =
        static_cast<const RecordTableModel*>(target.model())->row_at(target.row()).stored.record;
    text = QString("Reading of %1, %2, %3")
               .arg(QString::fromStdString(record.time), QString::fromStdString(record.temp),
                    QString::fromStdString(record.status));
  }
  auto* line = new QLabel(text, window);
  line->setObjectName("reading_line");
  line->setTextFormat(Qt::PlainText);  // the device's texts
  QFont bold = line->font();
  bold.setBold(true);
  line->setFont(bold);
  return line;
}

}  // namespace

void open_update_window(const std::string& database_path, bool site_in_use,
                        const Dashboard& dashboard, OffUiThreadCalls& calls) {
  auto* window = new QWidget(nullptr, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Update");
  window->setFixedSize(300, 300);
  window->move(500, 200);

  auto* employee_id = make_entry(window, "employee_id");
  auto* name = make_entry(window, "name");
  auto* contact = make_entry(window, "contact");
  auto* button = new QPushButton("Update", window);
  const UpdateWindow w{
      database_path,
      site_in_use,
      &calls,
      dashboard.model,
      dashboard.record_table ? QPersistentModelIndex(dashboard.record_table->currentIndex())
                             : QPersistentModelIndex(),
      window,
      employee_id,
      name,
      contact,
      button,
  };
  QObject::connect(button, &QPushButton::clicked, window, [w] { update(w); });

  auto* column = new QVBoxLayout(window);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  stack(column, make_reading_line(window, w.target), 10, 4);
  stack(column, new QLabel("Employee ID", window), 10, 6);
  stack(column, w.employee_id, 10, 10);
  stack(column, new QLabel("Name", window), 10, 10);
  stack(column, w.name, 20, 10);
  stack(column, new QLabel("Contact", window), 10, 10);
  stack(column, w.contact, 20, 10);
  stack(column, button, 10, 10);
  column->addStretch();

  window->show();
  w.employee_id->setFocus();
}
