#include "shell/ui/record_table_model.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QTextDocument>

const char* const RecordTableModel::kHeadings[7] = {"Employee_ID", "Name", "Contact", "Temperature",
                                                    "Status",      "Time", "Date"};

const std::string& record_field(const Record& record, int column) {
  switch (column) {
    case 0:
      return record.employee_id;
    case 1:
      return record.name;
    case 2:
      return record.contact;
    case 3:
      return record.temp;
    case 4:
      return record.status;
    case 5:
      return record.time;
    default:
      return record.date;
  }
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the invalid root index has rows, and a cell used as parent has none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 7;
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const TableRow& row = row_at(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(record_field(row.stored.record, index.column()));
    case Qt::TextAlignmentRole:
      return int(Qt::AlignCenter);
    case Qt::BackgroundRole:
      if (row.style.background.empty()) return {};
      return QBrush(QColor(QString::fromStdString(row.style.background)));
    case Qt::ForegroundRole:
      if (row.style.foreground.empty()) return {};
      return QBrush(QColor(QString::fromStdString(row.style.foreground)));
    case Qt::FontRole:
      if (row.saved || (row.written && row.save_error.empty())) return {};
      {
        QFont unsaved;
        unsaved.setStrikeOut(!row.save_error.empty());
        unsaved.setItalic(true);
        return unsaved;
      }
    case Qt::ToolTipRole:
      if (row.saved) return {};
      if (row.save_error.empty()) return row.written ? QVariant() : QString("Being saved");
      // The engine's text may look like markup: the tooltip shows it as it is.
      return Qt::convertFromPlainText(
          QString("Not saved: %1").arg(QString::fromStdString(row.save_error)));
    default:
      return {};
  }
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= 7) return {};
  if (role == Qt::DisplayRole) return QString(kHeadings[section]);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  return {};
}

void RecordTableModel::clear() {
  beginResetModel();
  rows_.clear();
  waiting_rows_.clear();
  endResetModel();
}

void RecordTableModel::assign(std::vector<TableRow> rows) {
  beginResetModel();
  rows_.assign(std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  waiting_rows_.clear();
  endResetModel();
}

void RecordTableModel::append_below(std::vector<TableRow> rows) {
  if (rows.empty()) return;
  // With 3 rows listed and 2 to add, the new rows are 3 to 4. An empty list has already returned,
  // as its last row would come before its first.
  const int first = rowCount();
  beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  // Waiting rows are counted from the bottom.
  for (auto& [ticket, from_bottom] : waiting_rows_) from_bottom += rows.size();
  endInsertRows();
}

void RecordTableModel::insert_top(const TableRow& row) {
  beginInsertRows({}, 0, 0);
  rows_.push_front(row);
  endInsertRows();
  if (row.saved || row.waiting == 0) return;
  waiting_rows_[row.waiting] = rows_.size() - 1;
  if (written_before_listed_.erase(row.waiting) > 0) mark_written(row.waiting);
  if (const auto early = saved_before_listed_.find(row.waiting);
      early != saved_before_listed_.end()) {
    const std::int64_t rowid = early->second;
    saved_before_listed_.erase(early);
    mark_saved(row.waiting, rowid);
  }
}

void RecordTableModel::mark_saved(std::uint64_t ticket, std::int64_t rowid) {
  const auto found = waiting_rows_.find(ticket);
  if (found == waiting_rows_.end()) {
    if (left_waiting_.erase(ticket) > 0) return;
    saved_before_listed_[ticket] = rowid;
    return;
  }
  const int row = static_cast<int>(rows_.size() - 1 - found->second);
  waiting_rows_.erase(found);
  TableRow& saved = rows_[static_cast<std::size_t>(row)];
  saved.saved = true;
  saved.written = true;
  saved.save_error.clear();
  saved.waiting = 0;
  saved.stored.rowid = rowid;
  emit dataChanged(index(row, 0), index(row, 6));
}

void RecordTableModel::mark_written(std::uint64_t ticket) {
  const auto found = waiting_rows_.find(ticket);
  if (found == waiting_rows_.end()) {
    if (!left_waiting_.contains(ticket)) written_before_listed_.insert(ticket);
    return;
  }
  const int row = static_cast<int>(rows_.size() - 1 - found->second);
  rows_[static_cast<std::size_t>(row)].written = true;
  emit dataChanged(index(row, 0), index(row, 6));
}

void RecordTableModel::mark_waiting_unsaved(const std::string& error) {
  // The tickets stay listed, so a later mark_saved can still clear the error.
  for (const auto& [ticket, from_bottom] : waiting_rows_) {
    const int row = static_cast<int>(rows_.size() - 1 - from_bottom);
    rows_[static_cast<std::size_t>(row)].save_error = error;
    emit dataChanged(index(row, 0), index(row, 6));
  }
}

void RecordTableModel::keep_only_date(const std::string& date) {
  // The waiting rows' tickets by their place from the bottom, as it is now.
  std::unordered_map<std::size_t, std::uint64_t> waiting_at;
  for (const auto& [ticket, from_bottom] : waiting_rows_) waiting_at[from_bottom] = ticket;
  beginResetModel();
  std::deque<TableRow> kept;
  waiting_rows_.clear();
  for (std::size_t from_bottom = 0; from_bottom < rows_.size(); ++from_bottom) {
    TableRow& row = rows_[rows_.size() - 1 - from_bottom];
    const auto waiting = waiting_at.find(from_bottom);
    if (row.stored.record.date != date) {
      if (waiting != waiting_at.end()) left_waiting_.insert(waiting->second);
      continue;
    }
    if (waiting != waiting_at.end()) waiting_rows_[waiting->second] = kept.size();
    kept.push_front(std::move(row));
  }
  rows_ = std::move(kept);
  endResetModel();
}

void RecordTableModel::set_identity(int row, const std::string& employee_id,
                                    const std::string& name, const std::string& contact) {
  // row must be in range. Only columns 0 to 2 change, so only they are repainted.
  Record& record = rows_[static_cast<std::size_t>(row)].stored.record;
  record.employee_id = employee_id;
  record.name = name;
  record.contact = contact;
  emit dataChanged(index(row, 0), index(row, 2));
}
