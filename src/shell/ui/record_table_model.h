#pragma once
#include <QAbstractTableModel>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
  // Adds rows under the last one, in their order.
  void append_below(std::vector<TableRow> rows);
  void insert_top(const TableRow& row);
  const TableRow& row_at(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // Replaces the three identity texts of one row.
  void set_identity(int row, const std::string& employee_id, const std::string& name,
                    const std::string& contact);
  // The row listed with this waiting ticket was saved later: it loses its mark and takes
  // its rowid. When the row is not listed yet, it takes them as it comes.
  void mark_saved(std::uint64_t ticket, std::int64_t rowid);
  // The row listed with this waiting ticket is in the spool now: it is no longer shown as
  // being saved. When the row is not listed yet, it comes in so.
  void mark_written(std::uint64_t ticket);
  // The rows still in the spool could not be moved into the database: they show why.
  void mark_waiting_unsaved(const std::string& error);
  // A new day: only the rows of date stay, in their order.
  void keep_only_date(const std::string& date);

 private:
  std::deque<TableRow> rows_;
  // Rows that wait to be saved, by ticket, counted from the bottom: rows only ever come in
  // at the top, so that count stays put.
  std::unordered_map<std::uint64_t, std::size_t> waiting_rows_;
  std::unordered_map<std::uint64_t, std::int64_t> saved_before_listed_;
  std::unordered_set<std::uint64_t> written_before_listed_;
  // Tickets of waiting rows that left with their day: their saving is no row's news.
  std::unordered_set<std::uint64_t> left_waiting_;
};

// The seven texts of a record in column order.
const std::string& record_field(const Record& record, int column);
