#pragma once
#include <QLabel>
#include <QTableView>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "common/screen_changes.h"
#include "shell/ui/record_table_model.h"

class FrameLayout;

// The whole client area of the main window, owned by the station. It is built once; other
// code changes it only through the operations below, each of which changes an existing
// widget in place. Before it is built every operation does nothing. UI thread only.
struct Dashboard {
  // First half: base frame, background, tiles, indicators, empty group frame. Throws
  // std::runtime_error naming the picture when it cannot be read.
  void build(QWidget* window);
  // Second half: the record table with its scroll bar and headings.
  void build_record_table();
  bool built() const { return frame != nullptr; }

  void set_tile_value(ValueTile tile, const std::string& text);
  void set_indicator(Indicator indicator, IndicatorState state);
  void set_temperature_value(const std::string& text, const std::string& colour);
  void set_temperature_header(const std::string& text);
  void set_mac_text(const std::string& text);
  void add_record_row(const TableRow& row);
  void show_identity_captions();
  // Lists the rows in the record table, in their order, below the rows of readings taken
  // meanwhile; a turn of the event loop at a time, so the window answers throughout. Then
  // done runs, unless the table went first.
  void list_rows_below(std::vector<TableRow> rows, std::function<void()> done);
  // The line above the record table; an empty text hides it.
  void set_records_line(const QString& text);
  // The notice below the temperature that the device is not connected; an empty text hides it.
  void set_device_notice(const QString& text);

  // The widgets, for the windows that act on the table and for tests; Qt's parents own them.
  QWidget* frame = nullptr;  // base frame, follows the window's size
  QLabel* background = nullptr;
  std::array<QLabel*, 6> value_tiles{};
  QLabel* tempshow = nullptr;
  QLabel* tempshow1 = nullptr;
  QLabel* macshow1 = nullptr;
  std::array<QLabel*, 3> indicators{};
  std::array<IndicatorState, 3> indicator_states{};
  std::array<QLabel*, 3> identity_captions{};
  QWidget* record_table_frame = nullptr;  // group frame of the record table
  QLabel* records_line = nullptr;         // what the listing of today's records waits for
  QLabel* device_notice = nullptr;
  QTableView* record_table = nullptr;
  RecordTableModel* model = nullptr;

 private:
  void place(QWidget* widget, double relx, double rely);
  FrameLayout* layout_ = nullptr;  // a child of frame
};

// Today's records in the file at database_path as unstyled rows; throws StoreError when the
// query fails. Start-up runs it off the UI thread.
std::vector<TableRow> todays_rows(const std::string& database_path);
