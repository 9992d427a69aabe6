#pragma once
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/screen_changes.h"
#include "shell/ui/record_table_model.h"

// The whole client area of the main window. Other code changes it only through the
// operations below, each of which changes an existing widget in place.
struct Dashboard {
  QWidget* frame = nullptr;        // base frame, follows the window's size
  QLabel* background = nullptr;
  QImage picture;                  // "fullF1.jpg" as loaded
  std::array<QLabel*, 6> value_tiles{};
  QLabel* tempshow = nullptr;
  QLabel* tempshow1 = nullptr;
  QLabel* macshow1 = nullptr;
  std::array<QLabel*, 3> indicators{};
  std::array<IndicatorState, 3> indicator_states{};
  std::array<QLabel*, 3> identity_captions{};
  QWidget* record_table_frame = nullptr;   // group frame of the record table
  QLabel* records_line = nullptr;  // what the listing of today's records waits for
  QTableView* record_table = nullptr;
  RecordTableModel* model = nullptr;
};

// The station's dashboard, or nullptr before it is built.
Dashboard* dashboard();

// Start-up, first half: base frame, background, tiles, indicators, empty group frame.
// Throws std::runtime_error naming the picture when it cannot be read.
void build_dashboard(QWidget* window);
// Start-up, second half: the record table with its scroll bar and headings.
void build_record_table();

void set_tile_value(ValueTile tile, const std::string& text);
void set_indicator(Indicator indicator, IndicatorState state);
void set_temperature_value(const std::string& text, const std::string& colour);
void set_temperature_header(const std::string& text);
void set_mac_text(const std::string& text);
void add_record_row(const TableRow& row);
void show_identity_captions();
// Today's records in the file at database_path as unstyled rows; throws StoreError when the
// query fails. Start-up runs it off the UI thread.
std::vector<TableRow> todays_rows(const std::string& database_path);
// Lists the rows in the record table, in their order, below the rows of readings taken
// meanwhile; a turn of the event loop at a time, so the window answers throughout. Then done
// runs.
void list_rows_below(std::vector<TableRow> rows, std::function<void()> done);
// The line above the record table; an empty text hides it.
void set_records_line(const QString& text);
