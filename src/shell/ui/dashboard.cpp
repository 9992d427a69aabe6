#include "shell/ui/dashboard.h"

#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QPointer>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/date_time_text.h"
#include "common/thread_checks.h"
#include "records/store.h"
#include "shell/ui/record_table_view.h"
#include "shell/ui/rows_under_pointer.h"

namespace {

// One label's look and place: width_chars counts widths of the digit 0 in the tile's own font, and
// relx and rely are the top left corner as fractions of the frame's size.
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

constexpr int kColumnWidth = 180;  // each of the record table's seven columns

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
    case IndicatorState::Yellow:
      return {"#ffff00", "#000000"};
    case IndicatorState::Red:
      return {"#ff0000", "#ffffff"};
    case IndicatorState::Blue:
      return {"#0000ff", "#000000"};
    case IndicatorState::White:
      break;
  }
  return {"#ffffff", "#000000"};
}

// Starts from the label's own palette, so its other colour roles stay. The background shows
// because the labels painted here have autoFillBackground set.
void paint(QLabel* label, const QString& background, const QString& text_colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::Window, QColor(background));
  palette.setColor(QPalette::WindowText, QColor(text_colour));
  label->setPalette(palette);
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
  // The size is fixed from the font, not the text, so a new value never resizes the tile. With a
  // digit 8 pixels wide, a 12-character tile is 12 * 8 + 4 = 100 pixels wide.
  label->setFixedSize(tile.width_chars * metrics.horizontalAdvance('0') + 4, metrics.height() + 2);
  return label;
}

// A hidden line of bold plain text on the frame, shown by show_line.
QLabel* make_line(QWidget* frame, const char* name, const char* background, const char* colour) {
  auto* line = new QLabel(frame);
  line->setObjectName(name);
  line->setTextFormat(Qt::PlainText);
  line->setAutoFillBackground(true);
  line->setFont(QFont("Arial", 10, QFont::Bold));
  paint(line, background, colour);
  line->hide();
  return line;
}

// An empty text hides the line. Before the line is built it does nothing.
void show_line(QLabel* line, const QString& text) {
  if (!line) return;
  line->setText(text);
  line->adjustSize();
  line->setVisible(!text.isEmpty());
}

// As wide as the widest address in the tile's font, one hex digit throughout, with the
// tiles' padding.
int address_tile_width(const QFont& font) {
  const QFontMetrics metrics(font);
  int widest = 0;
  for (const QChar digit : QString("0123456789ABCDEF")) {
    const QString pair(2, digit);
    widest = std::max(widest, metrics.horizontalAdvance(QStringList(6, pair).join(':')));
  }
  return widest + 4;
}

}  // namespace

// Keeps the frame's widgets at their places relative to its size, and the background
// rescaled from the picture as loaded. A child of the frame, so it goes with it.
class FrameLayout : public QObject {
 public:
  FrameLayout(QWidget* frame, QLabel* background, QImage picture)
      : QObject(frame), frame_(frame), background_(background), picture_(std::move(picture)) {
    frame->installEventFilter(this);
  }

  void place(QWidget* widget, double relx, double rely) {
    placed_.push_back({widget, relx, rely});
    put(placed_.back(), widget->parentWidget()->size());
  }

  // The placed widget is no wider than the frame leaves it, as far from the right edge as
  // from the left; up to its width now.
  void keep_within_width(QWidget* widget) {
    for (Placed& p : placed_)
      if (p.widget == widget) {
        p.natural_width = widget->width();
        put(p, frame_->size());
      }
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize && watched == frame_) follow_frame_size();
    // False lets the event go on to the frame, which still handles its own resize.
    return false;
  }

 private:
  struct Placed {
    QWidget* widget;
    double relx;
    double rely;
    int natural_width = 0;  // with keep_within_width
  };

  // A widget that would run past the frame's right edge is moved left until it does not.
  static void put(const Placed& p, QSize size) {
    const int x = int(p.relx * size.width());
    if (p.natural_width > 0)
      p.widget->resize(std::max(0, std::min(p.natural_width, size.width() - 2 * x)),
                       p.widget->height());
    p.widget->move(std::max(0, std::min(x, size.width() - p.widget->width())),
                   int(p.rely * size.height()));
  }

  void follow_frame_size() {
    const QSize size = frame_->size();
    background_->setGeometry(0, 0, size.width(), size.height());
    background_->setPixmap(
        QPixmap::fromImage(picture_.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
    for (const Placed& p : placed_) put(p, size);
  }

  QWidget* frame_;
  QLabel* background_;
  QImage picture_;
  std::vector<Placed> placed_;
};

void Dashboard::place(QWidget* widget, double relx, double rely) {
  layout_->place(widget, relx, rely);
}

void Dashboard::build(QWidget* window) {
  ui_thread_only();
  QImage picture("fullF1.jpg");
  if (picture.isNull()) throw std::runtime_error("cannot read the background picture fullF1.jpg");

  frame = new QWidget(window);
  frame->resize(1366, 768);
  background = new QLabel(frame);
  background->setGeometry(0, 0, 1366, 768);
  layout_ = new FrameLayout(frame, background, std::move(picture));

  QLabel* tiles[std::size(kTiles)];
  for (std::size_t i = 0; i < std::size(kTiles); ++i) {
    tiles[i] = make_tile(frame, kTiles[i]);
    place(tiles[i], kTiles[i].relx, kTiles[i].rely);
  }
  for (int i = 0; i < 6; ++i) value_tiles[i] = tiles[2 * i + 1];
  tempshow = tiles[12];
  tempshow1 = tiles[13];
  macshow1 = tiles[14];
  macshow1->setFixedWidth(address_tile_width(macshow1->font()));
  indicators = {tiles[15], tiles[16], tiles[17]};
  indicator_states.fill(IndicatorState::White);

  auto* group = new QFrame(frame);
  group->setObjectName("record_table_frame");
  group->setFrameStyle(QFrame::Box | QFrame::Sunken);
  record_table_frame = group;
  place(group, 0.015, 0.59);

  device_notice = make_line(frame, "device_notice", "#ff0000", "#ffffff");
  device_notice->setMargin(4);
  place(device_notice, 0.57, 0.44);
}

void Dashboard::build_record_table() {
  ui_thread_only();
  model = new RecordTableModel(record_table_frame);
  record_table = make_record_table_view(record_table_frame, model, kColumnWidth);
  record_table->setObjectName("record_table");
  // Focus only by a click: a view that takes focus otherwise makes its first row current
  // by itself, and the Update dialog would then act on a row nobody chose.
  record_table->setFocusPolicy(Qt::ClickFocus);
  record_table->setShowGrid(false);
  const int row_height = record_table->verticalHeader()->defaultSectionSize();
  record_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  record_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  record_table->verticalScrollBar()->setObjectName("verscrlbar");
  keep_rows_under_pointer(record_table);

  const int frame_width = 2 * record_table->frameWidth();
  const int header = record_table->horizontalHeader()->sizeHint().height();
  record_table->setFixedSize(
      7 * kColumnWidth + record_table->verticalScrollBar()->sizeHint().width() + frame_width,
      header + 10 * row_height + frame_width);
  auto* fill = new QHBoxLayout(record_table_frame);
  fill->setContentsMargins(2, 2, 2, 2);
  fill->addWidget(record_table);
  record_table_frame->adjustSize();
  // On a narrower screen the table scrolls sideways rather than running past the window.
  record_table->setMinimumWidth(0);
  layout_->keep_within_width(record_table_frame);

  records_line = make_line(frame, "records_line", "white", "#000000");  // it names a file
  place(records_line, 0.015, 0.55);
}

void Dashboard::set_records_line(const QString& text) {
  ui_thread_only();
  show_line(records_line, text);
}

void Dashboard::set_device_notice(const QString& text) {
  ui_thread_only();
  show_line(device_notice, text);
}

void Dashboard::set_tile_value(ValueTile tile, const std::string& text) {
  ui_thread_only();
  if (!built()) return;
  // The enumerator's number is the index, so ValueTile must count in the order of the value tiles
  // in kTiles.
  value_tiles[static_cast<int>(tile)]->setText(QString::fromStdString(text));
}

void Dashboard::set_indicator(Indicator indicator, IndicatorState state) {
  ui_thread_only();
  if (!built()) return;
  const int i = static_cast<int>(indicator);
  // An unchanged state costs no repaint.
  if (indicator_states[i] == state) return;
  indicator_states[i] = state;
  const IndicatorColours colours = colours_of(state);
  paint(indicators[i], colours.background, colours.letter);
}

void Dashboard::set_temperature_value(const std::string& text, const std::string& colour) {
  ui_thread_only();
  if (!built()) return;
  tempshow1->setText(QString::fromStdString(text));
  paint(tempshow1, "white", QString::fromStdString(colour));
}

void Dashboard::set_temperature_header(const std::string& text) {
  ui_thread_only();
  if (!built()) return;
  tempshow->setText(QString::fromStdString(text));
}

void Dashboard::set_mac_text(const std::string& text) {
  ui_thread_only();
  if (!built()) return;
  macshow1->setText(QString::fromStdString(text));
}

void Dashboard::add_record_row(const TableRow& row) {
  ui_thread_only();
  if (!model) return;
  model->insert_top(row);
}

void Dashboard::show_identity_captions() {
  ui_thread_only();
  if (!built()) return;
  static constexpr const char* kCaptions[3] = {"ID", "NAME", "CONTACT"};
  static constexpr double kRely[3] = {0.26, 0.3, 0.34};
  for (int i = 0; i < 3; ++i) {
    // Captions already made are kept, so repeated calls add no second set.
    if (identity_captions[i]) continue;
    auto* caption = new QLabel(kCaptions[i], frame);
    caption->setObjectName(QString("caption_") + kCaptions[i]);
    caption->adjustSize();
    place(caption, 0.64, kRely[i]);
    // A child added to a parent that is already visible stays hidden until it is shown.
    caption->show();
    identity_captions[i] = caption;
  }
}

std::vector<TableRow> todays_rows(const std::string& database_path) {
  std::vector<TableRow> rows;
  // The date is taken once, before the query, so a run across midnight still lists a single day.
  // If the query throws, the rows gathered so far are dropped.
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

// The state of one listing, shared by its queued turns: next is the index of the first row not yet
// listed, and the last turn to let go frees it.
struct RowsToList {
  QPointer<RecordTableModel> model;  // the table may go before the rows are listed
  std::vector<TableRow> rows;
  std::size_t next = 0;
  std::function<void()> done;
};

// Appends one batch and queues the next. 6,000 rows go as 2,500, 2,500 and 1,000, and done runs in
// the third turn. With no rows the count is 0 and done runs in the first.
void list_next_rows(std::shared_ptr<RowsToList> listing) {
  if (!listing->model) return;
  const auto from = listing->rows.begin() + static_cast<std::ptrdiff_t>(listing->next);
  const std::size_t count = std::min(kRowsPerTurn, listing->rows.size() - listing->next);
  const auto to = from + static_cast<std::ptrdiff_t>(count);
  // The rows are moved out but the emptied elements stay in the vector, so its size still tells
  // when the listing is complete.
  listing->model->append_below(
      std::vector<TableRow>(std::make_move_iterator(from), std::make_move_iterator(to)));
  listing->next += count;
  if (listing->next == listing->rows.size()) {
    listing->done();
    return;
  }
  // Queued, not called directly, so that input and new readings are handled between batches. With
  // the model as context, Qt drops the call if the table goes first.
  QMetaObject::invokeMethod(
      listing->model, [listing] { list_next_rows(listing); }, Qt::QueuedConnection);
}

}  // namespace

// The first batch is listed within this call, so with up to 2,500 rows done runs before it
// returns. done must hold a function, as it is called unchecked. Before the record table is built
// the model is null, and neither the rows nor done is used.
void Dashboard::list_rows_below(std::vector<TableRow> rows, std::function<void()> done) {
  ui_thread_only();
  auto listing = std::make_shared<RowsToList>(
      RowsToList{QPointer<RecordTableModel>(model), std::move(rows), 0, std::move(done)});
  list_next_rows(std::move(listing));
}
