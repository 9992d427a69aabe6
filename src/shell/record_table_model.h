#pragma once
#include <QAbstractTableModel>
#include <deque>
#include <vector>

#include "common/screen_changes.h"

// Today's records for the dashboard's table: one entry per record, new rows inserted at
// the top without rebuilding. Rows loaded at start-up carry no style.
class RecordTableModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  static const char* const kHeadings[7];

  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void clear();
  // Replaces every row at once.
  void assign(std::vector<TableRow> rows);
  void insert_top(const TableRow& row);
  const TableRow& row_at(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // Replaces the three identity texts of one row.
  void set_identity(int row, const std::string& employee_id, const std::string& name,
                    const std::string& contact);

 private:
  std::deque<TableRow> rows_;
};

// The seven texts of a record in column order.
const std::string& record_field(const Record& record, int column);
