#pragma once
// A real dashboard over a real database file in a fresh working folder, with the Update
// dialog driven and its message boxes read and acknowledged as the operator would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <ostream>
#include <string>
#include <vector>

#include "common/app_state.h"
#include "records/reading_spool.h"
#include "records/store.h"
#include "records/ui/update_dialog.h"
#include "shell/ui/dashboard.h"
#include "shell/station.h"
#include "support/qt_app.h"
#include "support/station_parts.h"
#include "support/temp_dir.h"
#include "support/todays_rows.h"

// Found by argument lookup, so they live beside Record.
inline std::ostream& operator<<(std::ostream& out, const Record& r) {
  return out << '[' << r.employee_id << '|' << r.name << '|' << r.contact << '|' << r.temp << '|'
             << r.status << '|' << r.time << '|' << r.date << ']';
}

inline std::ostream& operator<<(std::ostream& out, const StoredRecord& r) {
  return out << r.rowid << r.record;
}

namespace records_test {

inline const std::string kFile = "Mydatabase1.db";

// A record holding only an identity, to compare identities.
inline Record identity(const std::string& id, const std::string& name, const std::string& contact) {
  return {id, name, contact, {}, {}, {}, {}};
}
inline Record identity_of(const Record& r) { return identity(r.employee_id, r.name, r.contact); }
inline const Record kPlaceholders = identity("GUEST", "NAME", "CONTACT");

struct Shown {
  std::string title;
  std::string text;
  bool operator==(const Shown&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << shown.title << ": " << shown.text;
}

// Acknowledges every modal message box as soon as it shows, remembering what it said.
class MessageBoxCatcher {
 public:
  MessageBoxCatcher() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown.push_back({box->windowTitle().toStdString(), box->text().toStdString()});
        box->accept();
      }
    });
    timer_.start();
  }
  std::vector<Shown> shown;

 private:
  QTimer timer_;
};

class DashboardFixture : public ::testing::Test {
 protected:
  DashboardFixture() {
    dir.add_pictures();
    parts.state.database_path = kFile;
    create_database(kFile);
    parts.spool.open(kFile);
  }

  ~DashboardFixture() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowTitle() == "Update") w->close();
    delete window;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // As start-up builds it, listing today's records already in the file.
  void build_dashboard() {
    window = new QWidget;
    parts.dashboard.build(window);
    parts.dashboard.build_record_table();
    keep_saving_waiting_readings(parts.spool, *parts.dashboard.model,
                                 parts.screen.unsaved_notice());
    list_todays_rows_now(parts.dashboard, kFile);
    window->resize(1366, 768);
    window->show();
    QCoreApplication::processEvents();
  }

  RecordTableModel& model() { return *parts.dashboard.model; }
  // Whether every listed row is in the database by now.
  bool all_rows_saved() {
    for (int row = 0; row < model().rowCount(); ++row)
      if (!model().row_at(row).saved) return false;
    return true;
  }
  void focus_row(int row) { parts.dashboard.record_table->setCurrentIndex(model().index(row, 0)); }
  Record row_identity(int row) { return identity_of(model().row_at(row).stored.record); }

  Record stored_identity(std::int64_t rowid) {
    const auto stored = record_by_rowid(kFile, rowid);
    return stored ? identity_of(stored->record) : Record{};
  }

  std::vector<StoredRecord> all_stored() {
    std::vector<StoredRecord> found;
    all_records(kFile, [&](const StoredRecord& r) { found.push_back(r); });
    return found;
  }

  // A double-click on the table: the new Update dialog.
  QWidget* open_dialog() {
    QSet<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets()) before.insert(w);
    open_update_window(kFile, parts.state.ui.site_in_use, parts.dashboard, parts.store_calls);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!before.contains(w) && w->windowTitle() == "Update") return w;
    ADD_FAILURE() << "no Update dialog opened";
    return nullptr;
  }

  // Fills the three fields and presses Update; the dialog is gone afterwards.
  void press_update(QWidget* dialog, const QString& id, const QString& name,
                    const QString& contact) {
    ASSERT_TRUE(dialog);
    QPointer<QWidget> alive = dialog;
    dialog->findChild<QLineEdit*>("employee_id")->setText(id);
    dialog->findChild<QLineEdit*>("name")->setText(name);
    dialog->findChild<QLineEdit*>("contact")->setText(contact);
    dialog->findChild<QPushButton*>()->click();
    // The store is written off the UI thread; the dialog closes once that is done.
    EXPECT_TRUE(pump_until([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return alive.isNull();
    })) << "the dialog stayed open";
  }

  void update_focused(const QString& id, const QString& name, const QString& contact) {
    press_update(open_dialog(), id, name, contact);
  }

  QApplication& application = qt_app();
  TempWorkDir dir;
  StationParts parts;
  QWidget* window = nullptr;
  MessageBoxCatcher boxes;
};

}  // namespace records_test
