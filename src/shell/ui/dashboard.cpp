#include "shell/ui/dashboard.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPalette>
#include <QScrollBar>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/date_time_text.h"
#include "common/ui/ui_thread.h"
#include "records/store.h"

namespace {

Dashboard* the_dashboard = nullptr;

struct Placed {
  QWidget* widget;
  double relx;
  double rely;
};
std::vector<Placed> placed_on_frame;

struct TileSpec {
  const char* name;
  const char* text;
  const char* background;
  int point_size;
  bool bold;
  int width_chars;
  double relx;
  double rely;
};

// Captions and values in creation order; the values are the count tiles.
constexpr TileSpec kTiles[] = {
    {"reading", "Total Reading", "white", 10, true, 12, 0.077, 0.16},
    {"reading1", "0", "white", 20, true, 8, 0.065, 0.21},
    {"person", "Total Person", "white", 10, true, 12, 0.21, 0.16},
    {"person1", "0", "white", 20, true, 8, 0.2, 0.21},
    {"low", "Low", "#ff7ff4", 10, true, 12, 0.35, 0.16},
    {"low1", "0", "#ff7ff4", 20, true, 8, 0.335, 0.21},
    {"normal", "Normal", "#58ff42", 10, true, 12, 0.0795, 0.37},
    {"normal1", "0", "#58ff42", 20, true, 8, 0.065, 0.42},
    {"slight", "Slight", "#fffc00", 10, true, 12, 0.215, 0.37},
    {"slight1", "0", "#fffc00", 20, true, 8, 0.2, 0.42},
    {"high", "High", "#ff0000", 10, true, 12, 0.35, 0.37},
    {"high1", "0", "#ff0000", 20, true, 8, 0.335, 0.42},
    {"tempshow", "Temperature-(° )", "white", 10, true, 20, 0.81, 0.22},
    {"tempshow1", "0", "white", 40, true, 6, 0.795, 0.295},
    {"macshow1", "00:00:00:00:00:00", "white", 10, true, 16, 0.895, 0.01},
    {"wifishow", "W", "white", 8, false, 1, 0.985, 0.05},
    {"comshow", "C", "white", 8, false, 1, 0.985, 0.085},
    {"comcheckshow", "D", "white", 8, false, 1, 0.985, 0.118},
};

struct IndicatorColours {
  const char* background;
  const char* letter;
};
IndicatorColours colours_of(IndicatorState state) {
  switch (state) {
    case IndicatorState::Yellow: return {"#ffff00", "#000000"};
    case IndicatorState::Red: return {"#ff0000", "#ffffff"};
    case IndicatorState::Blue: return {"#0000ff", "#000000"};
    case IndicatorState::White: break;
  }
  return {"#ffffff", "#000000"};
}

void paint(QLabel* label, const QString& background, const QString& text_colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, QColor(background));
  palette.setColor(QPalette::WindowText, QColor(text_colour));
  label->setPalette(palette);
}

void place(QWidget* widget, double relx, double rely) {
  placed_on_frame.push_back({widget, relx, rely});
  const QSize size = widget->parentWidget()->size();
  widget->move(int(relx * size.width()), int(rely * size.height()));
}

QLabel* make_tile(QWidget* frame, const TileSpec& tile) {
  auto* label = new QLabel(frame);
  // Tiles show what the device sends: never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromUtf8(tile.text));
  label->setObjectName(tile.name);
  QFont font("Arial", tile.point_size);
  font.setBold(tile.bold);
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setAutoFillBackground(true);
  paint(label, tile.background, "#000000");
  const QFontMetrics metrics(font);
  label->setFixedSize(tile.width_chars * metrics.horizontalAdvance('0') + 4,
                      metrics.height() + 2);
  place(label, tile.relx, tile.rely);
  return label;
}

// Re-places every widget and rescales the background from the picture as loaded.
class FrameResizeWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && the_dashboard && watched == the_dashboard->frame)
      resize_image();
    return false;
  }

 private:
  static void resize_image() {
    Dashboard& d = *the_dashboard;
    const QSize size = d.frame->size();
    d.background->setGeometry(0, 0, size.width(), size.height());
    d.background->setPixmap(QPixmap::fromImage(
        d.picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    for (const Placed& p : placed_on_frame)
      p.widget->move(int(p.relx * size.width()), int(p.rely * size.height()));
  }
};

}  // namespace

Dashboard* dashboard() {
  ui_thread_only();
  return the_dashboard;
}

void build_dashboard(QWidget* window) {
  QImage picture("fullF1.jpg");
  if (picture.isNull()) throw std::runtime_error("cannot read the background picture fullF1.jpg");

  auto* d = new Dashboard;
  the_dashboard = d;
  placed_on_frame.clear();
  d->picture = picture;
  d->frame = new QWidget(window);
  d->frame->resize(1366, 768);
  d->frame->installEventFilter(new FrameResizeWatcher(d->frame));
  d->background = new QLabel(d->frame);
  d->background->setGeometry(0, 0, 1366, 768);

  QLabel* tiles[std::size(kTiles)];
  for (std::size_t i = 0; i < std::size(kTiles); ++i) tiles[i] = make_tile(d->frame, kTiles[i]);
  for (int i = 0; i < 6; ++i) d->value_tiles[i] = tiles[2 * i + 1];
  d->tempshow = tiles[12];
  d->tempshow1 = tiles[13];
  d->macshow1 = tiles[14];
  d->indicators = {tiles[15], tiles[16], tiles[17]};
  d->indicator_states.fill(IndicatorState::White);

  auto* group = new QFrame(d->frame);
  group->setObjectName("record_table_frame");
  group->setFrameStyle(QFrame::Box | QFrame::Sunken);
  d->record_table_frame = group;
  place(group, 0.015, 0.59);
}

void build_record_table() {
  Dashboard& d = *the_dashboard;
  d.model = new RecordTableModel(d.record_table_frame);
  d.record_table = new QTableView(d.record_table_frame);
  d.record_table->setObjectName("record_table");
  d.record_table->setModel(d.model);
  d.record_table->setSelectionMode(QAbstractItemView::SingleSelection);
  d.record_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  d.record_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Focus only by a click: a view that takes focus otherwise makes its first row current
  // by itself, and the Update dialog would then act on a row nobody chose.
  d.record_table->setFocusPolicy(Qt::ClickFocus);
  d.record_table->setShowGrid(false);
  d.record_table->setWordWrap(false);
  d.record_table->verticalHeader()->hide();
  d.record_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  const int row_height = d.record_table->fontMetrics().height() + 4;
  d.record_table->verticalHeader()->setDefaultSectionSize(row_height);
  d.record_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  d.record_table->horizontalHeader()->setDefaultSectionSize(180);
  d.record_table->horizontalHeader()->setHighlightSections(false);
  d.record_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  d.record_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  d.record_table->verticalScrollBar()->setObjectName("verscrlbar");

  const int frame = 2 * d.record_table->frameWidth();
  const int header = d.record_table->horizontalHeader()->sizeHint().height();
  d.record_table->setFixedSize(7 * 180 + d.record_table->verticalScrollBar()->sizeHint().width() + frame,
                        header + 10 * row_height + frame);
  auto* layout = new QHBoxLayout(d.record_table_frame);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->addWidget(d.record_table);
  d.record_table_frame->adjustSize();

  d.records_line = new QLabel(d.frame);
  d.records_line->setObjectName("records_line");
  d.records_line->setTextFormat(Qt::PlainText);  // it names a file
  d.records_line->setAutoFillBackground(true);
  d.records_line->setFont(QFont("Arial", 10, QFont::Bold));
  paint(d.records_line, "white", "#000000");
  d.records_line->hide();
  place(d.records_line, 0.015, 0.55);
}

void set_records_line(const QString& text) {
  if (!the_dashboard || !the_dashboard->records_line) return;
  QLabel* line = the_dashboard->records_line;
  line->setText(text);
  line->adjustSize();
  line->setVisible(!text.isEmpty());
}

void set_tile_value(ValueTile tile, const std::string& text) {
  if (!the_dashboard) return;
  the_dashboard->value_tiles[static_cast<int>(tile)]->setText(QString::fromStdString(text));
}

void set_indicator(Indicator indicator, IndicatorState state) {
  if (!the_dashboard) return;
  const int i = static_cast<int>(indicator);
  if (the_dashboard->indicator_states[i] == state) return;
  the_dashboard->indicator_states[i] = state;
  const IndicatorColours colours = colours_of(state);
  paint(the_dashboard->indicators[i], colours.background, colours.letter);
}

void set_temperature_value(const std::string& text, const std::string& colour) {
  if (!the_dashboard) return;
  the_dashboard->tempshow1->setText(QString::fromStdString(text));
  paint(the_dashboard->tempshow1, "white", QString::fromStdString(colour));
}

void set_temperature_header(const std::string& text) {
  if (!the_dashboard) return;
  the_dashboard->tempshow->setText(QString::fromStdString(text));
}

void set_mac_text(const std::string& text) {
  if (!the_dashboard) return;
  the_dashboard->macshow1->setText(QString::fromStdString(text));
}

void add_record_row(const TableRow& row) {
  if (!the_dashboard || !the_dashboard->model) return;
  the_dashboard->model->insert_top(row);
  the_dashboard->record_table->scrollToTop();
}

void show_identity_captions() {
  if (!the_dashboard) return;
  Dashboard& d = *the_dashboard;
  static constexpr const char* kCaptions[3] = {"ID", "NAME", "CONTACT"};
  static constexpr double kRely[3] = {0.26, 0.3, 0.34};
  for (int i = 0; i < 3; ++i) {
    if (d.identity_captions[i]) continue;
    auto* caption = new QLabel(kCaptions[i], d.frame);
    caption->setObjectName(QString("caption_") + kCaptions[i]);
    caption->adjustSize();
    place(caption, 0.64, kRely[i]);
    caption->show();
    d.identity_captions[i] = caption;
  }
}

std::vector<TableRow> todays_rows(const std::string& database_path) {
  std::vector<TableRow> rows;
  records_by_date(database_path, today_text(), [&](const StoredRecord& stored) {
    rows.push_back(TableRow{stored, {}, true, {}});
  });
  return rows;
}

namespace {

// Rows listed per turn of the event loop: a few milliseconds' work, so the turn goes
// unnoticed and readings coming in meanwhile show at once, in few turns, as each turn may
// repaint the table.
constexpr std::size_t kRowsPerTurn = 2'500;

struct RowsToList {
  std::vector<TableRow> rows;
  std::size_t next = 0;
  std::function<void()> done;
};

void list_next_rows(std::shared_ptr<RowsToList> listing) {
  if (!the_dashboard || !the_dashboard->model) return;
  const auto from = listing->rows.begin() + static_cast<std::ptrdiff_t>(listing->next);
  const std::size_t count = std::min(kRowsPerTurn, listing->rows.size() - listing->next);
  const auto to = from + static_cast<std::ptrdiff_t>(count);
  the_dashboard->model->append_below(
      std::vector<TableRow>(std::make_move_iterator(from), std::make_move_iterator(to)));
  listing->next += count;
  if (listing->next == listing->rows.size()) {
    listing->done();
    return;
  }
  QMetaObject::invokeMethod(
      the_dashboard->model, [listing] { list_next_rows(listing); }, Qt::QueuedConnection);
}

}  // namespace

void list_rows_below(std::vector<TableRow> rows, std::function<void()> done) {
  auto listing = std::make_shared<RowsToList>(RowsToList{std::move(rows), 0, std::move(done)});
  list_next_rows(std::move(listing));
}
