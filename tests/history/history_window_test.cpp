/*
 * Opens History windows on a small database, clicks their buttons as a user would and checks the
 * table, the message boxes and the exported files. The fixture supplies the database and a
 * timer-driven watcher that answers modal boxes, which would otherwise wait for a person. A
 * typical test stores records, opens the window and calls press, which runs the event loop until
 * Search is enabled again or gone. What happened is then read from the watcher, the table's model
 * or the .xlsx. An export can delete its window, so tests that look at the window afterwards hold
 * it in a QPointer.
 */
#include "history/ui/history_window.h"

#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <fstream>

#include "common/app_state.h"
#include "history_test_support.h"
#include "records/store.h"
#include "shell/ui/notice.h"
#include "support/lock_holder.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

using namespace history_test;
namespace fs = std::filesystem;

namespace {

// A relative name, so it depends on the current folder; the store failure tests also look for it
// in the message.
constexpr const char* kDatabaseFile = "Mydatabase1.db";

using Rows = std::vector<std::vector<std::string>>;

// This date, kFile and the records dated "05-03-2024" belong together: 5 March 2024 becomes
// 05_03_2024 in the file name. Change them as one.
const QDate kPicked(2024, 3, 5);
const char* const kFile = "data_log/05_03_2024.xlsx";
// Compared exactly, including the leading space and the spaces around the line break.
const QString kCompleted = " Export Completed \n Please check into the data_log folder";

// A copy of what a box said, as the box itself is already answered when a test looks.
struct SeenBox {
  QString title;
  QString text;
  bool history_open;  // whether the watched History window was still shown at that moment
};

// Answers every message box that comes up and notes what it said and whether the watched
// History window was still shown then; notes the progress dialogs it sees too.
class ModalWatcher {
 public:
  ModalWatcher() {
    // Timers also fire inside the nested event loop of a blocking box, which is how look reaches a
    // box while the code that opened it is still waiting.
    QObject::connect(&timer_, &QTimer::timeout, [this] { look(); });
    timer_.start(2);
  }

  // Forgets what was seen so far and watches this window from now on.
  void watch(QWidget* history) {
    history_ = history;
    boxes.clear();
    progress_labels.clear();
  }

  // One entry per answered box since the last watch, oldest first.
  std::vector<SeenBox> boxes;
  // Samples taken at timer ticks: a label that stands for a while repeats, and one that changes
  // between two ticks is missed.
  std::vector<QString> progress_labels;

 private:
  // Handles one modal widget per tick; if another lies beneath it, a later tick gets to that one.
  void look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      // Noted before accept, because the answer lets the waiting code go on, and that code may
      // close the window.
      boxes.push_back({box->windowTitle(), box->text(), history_ && history_->isVisible()});
      box->accept();
    } else if (auto* progress = qobject_cast<QProgressDialog*>(modal)) {
      // A progress dialog can exist without being shown yet; only what a user could see counts.
      if (progress->isVisible()) progress_labels.push_back(progress->labelText());
    }
  }

  // Turns null when the window is deleted, so look then records it as not open instead of touching
  // a dead widget.
  QPointer<QWidget> history_;
  QTimer timer_;
};

// Fixture for the window tests. TearDown runs before the members are destroyed, so the windows are
// closed while no_site and store_calls, which were passed to them, still exist.
class HistoryWindowTest : public ::testing::Test {
 protected:
  // Runs once, before the first fixture object is built, whose watcher already starts a timer in
  // its constructor.
  static void SetUpTestSuite() { qt_app(); }

  SiteStatusLine no_site;  // no site configured: the windows show no line
  OffUiThreadCalls store_calls;
  // Member constructors, scratch's included, have run by now, so the relative database name is
  // resolved in the folder they leave current.
  void SetUp() override { create_database(kDatabaseFile); }
  void TearDown() override {
    for (QWidget* window : QApplication::topLevelWidgets()) window->close();
    // Deferred deletions normally wait for an event loop; sending them here keeps closed windows
    // from lingering into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static void store(const std::vector<Record>& records) {
    for (const Record& record : records) insert_record(kDatabaseFile, record);
  }

  // Finds the new window by comparing the top-level widgets before and after the call, so a second
  // window is told apart from the first although both have the same title. Returns null if none
  // appeared.
  QWidget* open_history() {
    const QWidgetList before = QApplication::topLevelWidgets();
    open_history_window(kDatabaseFile, no_site, store_calls);
    for (QWidget* window : QApplication::topLevelWidgets())
      if (!before.contains(window) && window->windowTitle() == "History") return window;
    return nullptr;
  }

  // Compares the whole text, so "Export" does not find "Export All"; null if there is no such
  // button.
  static QPushButton* button(QWidget* window, const QString& text) {
    for (QPushButton* candidate : window->findChildren<QPushButton*>())
      if (candidate->text() == text) return candidate;
    return nullptr;
  }

  // Picks the date and presses the button, answering every box, until Search (which reads
  // off the UI thread) takes presses again; the window is gone afterwards if the handler
  // closed it.
  const ModalWatcher& press(QWidget* window, const QString& text, QDate date = kPicked) {
    window->findChild<QDateEdit*>()->setDate(date);
    // Drops the boxes of earlier presses, so a test that presses twice counts only the latest
    // ones.
    watcher.watch(window);
    // Taken before the click, which may delete the window with its buttons; the pointer then turns
    // null and the wait below ends instead of reading a dead button.
    QPointer<QPushButton> search = button(window, "Search");
    button(window, text)->click();
    EXPECT_TRUE(pump_until([&] { return !search || search->isEnabled(); }, 20'000));
    // A window that was closed may still await its deletion; doing it now makes the callers'
    // QPointers null on return.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return watcher;
  }

  // Reads the model and not the view, so rows scrolled out of sight are included. An empty table
  // gives no rows, and the headings are not part of the result.
  static Rows listed(QWidget* window) {
    const QAbstractItemModel* model = window->findChild<QTableView*>()->model();
    Rows rows;
    for (int row = 0; row < model->rowCount(); ++row) {
      rows.emplace_back();
      for (int column = 0; column < model->columnCount(); ++column)
        rows.back().push_back(model->index(row, column).data().toString().toStdString());
    }
    return rows;
  }

  // The rows that read_xlsx should give for a single sheet holding these records.
  static Rows header_then(const std::vector<Record>& records) {
    Rows rows{kHeaderRow};
    for (const Record& record : records) rows.push_back(fields(record));
    return rows;
  }

  TempWorkDir scratch;
  ModalWatcher watcher;
};

TEST_F(HistoryWindowTest, OpensEmptyWithItsWidgetsInPlace) {
  QWidget* window = open_history();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->pos(), QPoint(300, 150));
  EXPECT_EQ(window->size(), QSize(800, 300));
  // Equal minimum and maximum sizes mean the window cannot be resized.
  EXPECT_EQ(window->minimumSize(), QSize(800, 300));
  EXPECT_EQ(window->maximumSize(), QSize(800, 300));
  EXPECT_EQ(window->parentWidget(), nullptr);

  auto* picker = window->findChild<QDateEdit*>();
  EXPECT_EQ(picker->date(), QDate::currentDate());
  EXPECT_EQ(picker->text(), QDate::currentDate().toString("dd-MM-yyyy"));
  EXPECT_TRUE(picker->calendarPopup());
  EXPECT_EQ(picker->pos(), QPoint(560, 36));
  // Measured in widths of the digit 0, as the pixel width varies with the font.
  EXPECT_NEAR(picker->width() / double(picker->fontMetrics().horizontalAdvance('0')), 12, 1.5);
  EXPECT_EQ(window->findChild<QLabel*>()->text(), "Choose Date");
  EXPECT_EQ(window->findChild<QLabel*>()->pos(), QPoint(560, 9));
  EXPECT_EQ(button(window, "Search")->pos(), QPoint(664, 33));
  EXPECT_EQ(button(window, "Export")->pos(), QPoint(720, 33));
  EXPECT_EQ(button(window, "Export All")->pos(), QPoint(16, 33));

  auto* table = window->findChild<QTableView*>();
  const QAbstractItemModel* model = table->model();
  EXPECT_EQ(model->rowCount(), 0);
  const QStringList headings = {"Employee_ID", "Name", "Contact", "Temperature",
                                "Status",      "Time", "Date"};
  ASSERT_EQ(model->columnCount(), 7);
  for (int column = 0; column < 7; ++column) {
    EXPECT_EQ(model->headerData(column, Qt::Horizontal).toString(), headings[column]);
    // Seven columns of 110 px make 770, which fits the 800 px window with the horizontal scroll
    // bar off.
    EXPECT_EQ(table->columnWidth(column), 110);
  }
  EXPECT_FALSE(table->verticalHeader()->isVisible());
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::SingleSelection);
  EXPECT_EQ(table->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(table->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  // Centred at the bottom with 5 px below, ten rows in view, clear of the widgets above.
  const QRect area = table->geometry();
  // QRect's right is the last pixel inside, so equal margins mean left == 799 - right: a left of
  // 14 goes with a right of 785.
  EXPECT_EQ(area.left(), 800 - 1 - area.right());
  // The last pixel row of the window is 299; five free rows below put the table's bottom at 294.
  EXPECT_EQ(area.bottom(), 300 - 1 - 5);
  // Integer division, so a strip of an eleventh row is tolerated.
  EXPECT_EQ(table->viewport()->height() / table->verticalHeader()->defaultSectionSize(), 10);
  for (QWidget* above :
       std::initializer_list<QWidget*>{picker, button(window, "Search"), button(window, "Export"),
                                       button(window, "Export All")}) {
    EXPECT_LE(above->geometry().bottom() + 5, area.top());
  }
  EXPECT_FALSE(
      button(window, "Search")->geometry().intersects(button(window, "Export")->geometry()));
  EXPECT_FALSE(picker->geometry().intersects(button(window, "Search")->geometry()));
  EXPECT_LE(button(window, "Export")->geometry().right(), 799);
}

TEST_F(HistoryWindowTest, CalendarHeaderAndBorderAreDarkblueWithWhiteText) {
  QWidget* window = open_history();
  QCalendarWidget* calendar = window->findChild<QDateEdit*>()->calendarWidget();
  // The popup has not been opened, so the calendar is given its preferred size before it is drawn
  // into an image.
  calendar->resize(calendar->sizeHint());
  const QImage image = calendar->grab().toImage();
  const QColor darkblue("darkblue");
  // This is the object name that Qt itself gives the calendar's header bar.
  const QRect header = calendar->findChild<QWidget*>("qt_calendar_navigationbar")->geometry();
  int dark = 0, white = 0;
  for (int y = header.top(); y <= header.bottom(); ++y) {
    for (int x = header.left(); x <= header.right(); ++x) {
      const QColor pixel = image.pixelColor(x, y);
      // Adds 1 for an exact match; blended pixels at the edges of letters count for neither
      // colour.
      dark += pixel == darkblue;
      white += pixel == QColor(Qt::white);
    }
  }
  // Over half the header must be background, while one pure white pixel is enough to show the
  // text.
  EXPECT_GT(dark, header.width() * header.height() / 2);
  EXPECT_GT(white, 0);
  const int w = image.width(), h = image.height();
  // Samples the two outermost pixels at the middle of the left, right and bottom edges; the header
  // covers the top.
  for (const QPoint edge : {QPoint(0, h / 2), QPoint(1, h / 2), QPoint(w - 2, h / 2),
                            QPoint(w - 1, h / 2), QPoint(w / 2, h - 2), QPoint(w / 2, h - 1)}) {
    EXPECT_EQ(image.pixelColor(edge), darkblue) << edge.x() << "," << edge.y();
  }
}

TEST_F(HistoryWindowTest, SearchListsOnlyThePickedDateAndLeavesTheWindowOpen) {
  // The two records of 5 March are stored with the later time first, so a list sorted by time
  // would fail the comparison.
  const std::vector<Record> records = {
      make_record("A1", "36.5°C", "14:00:00", "05-03-2024"),
      make_record("B1", "37.4°C", "09:00:00", "06-03-2024", "SLIGHT"),
      make_record("A2", "35.0°C", "08:00:00", "05-03-2024", "LOW"),
  };
  store(records);
  QWidget* window = open_history();

  EXPECT_TRUE(press(window, "Search", kPicked).boxes.empty());
  EXPECT_EQ(listed(window), (Rows{fields(records[0]), fields(records[2])}));
  EXPECT_TRUE(press(window, "Search", QDate(2024, 3, 6)).boxes.empty());
  EXPECT_EQ(listed(window), Rows{fields(records[1])});
  // A day without records just empties the table; unlike an export, the search shows no box.
  EXPECT_TRUE(press(window, "Search", QDate(2024, 3, 7)).boxes.empty());
  EXPECT_TRUE(listed(window).empty());
  EXPECT_TRUE(window->isVisible());
}

TEST_F(HistoryWindowTest, SearchShowsAStoreFailureAndStaysOpen) {
  store({make_record("A1", "36.5°C", "14:00:00", "05-03-2024")});
  QWidget* window = open_history();
  press(window, "Search");
  // A row has to be on show first, or the empty table after the failure would not prove that it
  // was cleared.
  ASSERT_EQ(listed(window).size(), 1u);
  // Overwrites the database between two searches of the same window, so the second one fails in
  // the store.
  std::ofstream(kDatabaseFile, std::ios::trunc) << "this is not a database file at all";

  press(window, "Search");
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].title, "Info");
  EXPECT_TRUE(watcher.boxes[0].text.contains("Mydatabase1.db"))
      << watcher.boxes[0].text.toStdString();
  EXPECT_TRUE(listed(window).empty());
  EXPECT_TRUE(window->isVisible());
}

// Another program holds the file past the wait: the window runs on and says so.
TEST_F(HistoryWindowTest, SearchWhileAnotherProgramHoldsTheFileSaysItIsBusyAndTheWindowRunsOn) {
  store({make_record("A1", "36.5°C", "14:00:00", "05-03-2024")});
  QWidget* window = open_history();
  LockHolder holder(kDatabaseFile);
  ASSERT_TRUE(holder.holding());
  // Done by hand because press returns only once Search is enabled again, and this test has to
  // look at the window before that.
  window->findChild<QDateEdit*>()->setDate(kPicked);
  watcher.watch(window);
  button(window, "Search")->click();
  // The click came back before the store answered: nothing told yet, Search waits.
  EXPECT_TRUE(watcher.boxes.empty());
  EXPECT_FALSE(button(window, "Search")->isEnabled());
  ASSERT_TRUE(pump_until([&] { return !watcher.boxes.empty(); }, 20'000));
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].title, "Info");
  EXPECT_EQ(watcher.boxes[0].text, kRecordsFileBusy);
  EXPECT_TRUE(listed(window).empty());
  EXPECT_TRUE(button(window, "Search")->isEnabled());

  // The same window must recover by itself once the file is free.
  holder.release();
  EXPECT_TRUE(press(window, "Search").boxes.empty());
  EXPECT_EQ(listed(window).size(), 1u);
}

// The export waits for the file off the UI thread: past the store's wait it says the file is
// busy and the window stays; a file let go within the wait is exported.
TEST_F(HistoryWindowTest, ExportWhileAnotherProgramHoldsTheFileSaysItIsBusyOrCompletesOnceLetGo) {
  const Record record = make_record("A1", "36.5°C", "14:00:00", "05-03-2024");
  store({record});
  QPointer<QWidget> window = open_history();
  LockHolder holder(kDatabaseFile);
  ASSERT_TRUE(holder.holding());
  window->findChild<QDateEdit*>()->setDate(kPicked);
  watcher.watch(window);
  button(window, "Export")->click();
  // The click came back before the store answered: nothing told yet, the store's buttons wait.
  EXPECT_TRUE(watcher.boxes.empty());
  for (const char* store_button : {"Search", "Export", "Export All"})
    EXPECT_FALSE(button(window, store_button)->isEnabled()) << store_button;
  ASSERT_TRUE(pump_until([&] { return !watcher.boxes.empty(); }, 20'000));
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].title, "Info");
  EXPECT_EQ(watcher.boxes[0].text, kRecordsFileBusy);
  ASSERT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  for (const char* store_button : {"Search", "Export", "Export All"})
    EXPECT_TRUE(button(window, store_button)->isEnabled()) << store_button;
  EXPECT_FALSE(fs::exists(kFile));

  // Fires from the event loop that press runs, so the export starts while the file is still held
  // and gets it 300 ms after this line.
  QTimer::singleShot(300, [&] { holder.release(); });
  press(window, "Export");
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].text, kCompleted);
  // A finished export closes the window, whereas the busy one above left it open.
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(read_xlsx(kFile).sheets.at(0).rows, header_then({record}));
}

TEST_F(HistoryWindowTest, ExportWritesThePickedDateInStoreOrderThenClosesBeforeTheMessage) {
  // Neither the names nor the times of the picked day are in ascending order, so sorting by either
  // would show.
  const std::vector<Record> records = {
      make_record("ZED", "36.5°C", "16:20:00", "05-03-2024"),
      make_record("OTHER", "36.6°C", "10:00:00", "04-03-2024"),
      make_record("ADA", "38.2°C", "07:05:09", "05-03-2024", "HIGH"),
  };
  store(records);
  QPointer<QWidget> window = open_history();

  press(window, "Export");
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].title, "Info");
  EXPECT_EQ(watcher.boxes[0].text, kCompleted);
  // The watcher saw the box when the window was already hidden, which proves the order of the two.
  EXPECT_FALSE(watcher.boxes[0].history_open);
  EXPECT_TRUE(window.isNull());
  EXPECT_TRUE(watcher.progress_labels.empty());

  const Workbook book = read_xlsx(kFile);
  ASSERT_EQ(book.sheets.size(), 1u);
  EXPECT_EQ(book.sheets[0].rows, header_then({records[0], records[2]}));
  EXPECT_TRUE(book.sheets[0].non_text_cells.empty());
  // The exact listing also shows that no temporary file stayed beside the workbook.
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"05_03_2024.xlsx"});
}

TEST_F(HistoryWindowTest, ExportAllWritesEveryRecordAndALaterExportReplacesTheFile) {
  const std::vector<Record> records = {
      make_record("A1", "36.5°C", "14:00:00", "01-01-2023"),
      make_record("B1", "97.8°F", "09:00:00", "05-03-2024"),
      make_record("C1", "35.0°C", "08:00:00", "31-12-2024", "LOW"),
  };
  store(records);

  // The picked date still names the file here, although records of other days go into it.
  press(open_history(), "Export All");
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].text, kCompleted);
  EXPECT_EQ(read_xlsx(kFile).sheets.at(0).rows, header_then(records));

  // A new window is needed, since the first export closed its own. The file shrinks from four rows
  // to two, so appended or leftover rows would show.
  press(open_history(), "Export");
  EXPECT_EQ(read_xlsx(kFile).sheets.at(0).rows, header_then({records[1]}));
  EXPECT_EQ(folder_entries("data_log"), std::vector<std::string>{"05_03_2024.xlsx"});
}

// The parameter is the text of the button to press.
class HistoryNoRecordsTest : public HistoryWindowTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(HistoryNoRecordsTest, ShowsNoDataFoundThenClosesAndWritesNoFile) {
  store({make_record("A1", "36.5°C", "14:00:00", "06-03-2024")});
  // For Export, a record of another day leaves the picked day empty. Export All would find that
  // record, so its database is made anew without any.
  if (QString(GetParam()) == "Export All") {
    fs::remove(kDatabaseFile);
    create_database(kDatabaseFile);
  }
  QPointer<QWidget> window = open_history();

  press(window, GetParam());
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].title, "Info!");
  EXPECT_EQ(watcher.boxes[0].text, "No data Found");
  // The reverse of a successful export: here the window closes after the message.
  EXPECT_TRUE(watcher.boxes[0].history_open);
  EXPECT_TRUE(window.isNull());
  EXPECT_FALSE(fs::exists("data_log")) << "no file, no folder";
}

INSTANTIATE_TEST_SUITE_P(Buttons, HistoryNoRecordsTest, ::testing::Values("Export", "Export All"));

// One way to make an export fail: arrange spoils the disk after the record is stored and before
// the window opens, and mentioned must turn up in the message. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
struct FailureCase {
  const char* name;
  const char* button;
  std::function<void()> arrange;
  const char* mentioned;
};

class HistoryExportFailureTest : public HistoryWindowTest,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HistoryExportFailureTest, SaysWhatFailedKeepsTheWindowAndLeavesNoFile) {
  const FailureCase& c = GetParam();
  store({make_record("A1", "36.5°C", "14:00:00", "05-03-2024")});
  c.arrange();
  QPointer<QWidget> window = open_history();

  press(window, c.button);
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].title, "Info");
  EXPECT_TRUE(watcher.boxes[0].text.contains(c.mentioned)) << watcher.boxes[0].text.toStdString();
  EXPECT_FALSE(window.isNull());
  EXPECT_TRUE(window->isVisible());
  // Not a plain exists check, because in TargetIsAFolder a folder of that name remains.
  EXPECT_FALSE(fs::is_regular_file(kFile));
  // In FileNamedDataLog this path is a file, so there is nothing to list.
  if (fs::is_directory("data_log")) {
    for (const std::string& name : folder_entries("data_log"))
      EXPECT_EQ(name, "05_03_2024.xlsx") << "left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HistoryExportFailureTest,
    ::testing::Values(FailureCase{"FileNamedDataLog", "Export",
                                  [] { std::ofstream("data_log") << "in the way"; }, "data_log"},
                      FailureCase{"TargetIsAFolder", "Export All",
                                  [] { fs::create_directories(kFile); }, kFile},
                      FailureCase{"StoreNotADatabase", "Export",
                                  [] {
                                    std::ofstream(kDatabaseFile, std::ios::trunc)
                                        << "not a database file, really";
                                  },
                                  "Mydatabase1.db"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(HistoryWindowTest, ALargeExportShowsHowFarItIs) {
  constexpr int kRecords = 50'001;
  store_many(kDatabaseFile, kRecords, "05-03-2024");

  press(open_history(), "Export All");
  ASSERT_FALSE(watcher.progress_labels.empty());
  // The last label sampled must give the total, not just a running count.
  EXPECT_TRUE(watcher.progress_labels.back().contains("of 50001 records"))
      << watcher.progress_labels.back().toStdString();
  ASSERT_EQ(watcher.boxes.size(), 1u);
  EXPECT_EQ(watcher.boxes[0].text, kCompleted);

  const Workbook book = read_xlsx(kFile);
  ASSERT_EQ(book.sheets.size(), 1u);
  const auto& rows = book.sheets[0].rows;
  // All records fit on one sheet: 50,001 of them and the header make 50,002 rows.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kRecords) + 1);
  // Column 3 is the temperature, which store_many sets to the record's number, so the first and
  // last rows show that neither end was cut off.
  EXPECT_EQ(rows[1][3], "0");
  EXPECT_EQ(rows.back()[3], std::to_string(kRecords - 1));
}

TEST_F(HistoryWindowTest, ExportingFromOneOfTwoWindowsClosesOnlyThatOne) {
  store({make_record("A1", "36.5°C", "14:00:00", "05-03-2024")});
  QPointer<QWidget> first = open_history();
  QPointer<QWidget> second = open_history();
  // Makes sure that open_history found two different windows, or the rest would prove nothing.
  ASSERT_NE(first, second);

  press(second, "Export");
  EXPECT_TRUE(second.isNull());
  ASSERT_FALSE(first.isNull());
  EXPECT_TRUE(first->isVisible());
}

}  // namespace
