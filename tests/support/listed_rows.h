#pragma once
// The check that nothing the dashboard reports as saved is lost: the record table's saved
// rows against the records in the file.
#include <string>
#include <vector>

#include "records/store.h"
#include "shell/ui/record_table_model.h"

namespace listed_rows {

inline std::vector<StoredRecord> records_in(const std::string& path) {
  std::vector<StoredRecord> found;
  all_records(path, [&](const StoredRecord& r) { found.push_back(r); });
  return found;
}

// The saved rows, oldest first (the model lists the newest on top), must be the file's
// records one for one: same rowids, same texts, same order, nothing more on either side.
// Rows marked not saved must have no record. Empty when they agree, else the first
// difference.
inline std::string compare_with_file(const RecordTableModel& model,
                                     const std::vector<StoredRecord>& in_file) {
  std::size_t next = 0;
  for (int row = model.rowCount() - 1; row >= 0; --row) {
    const TableRow& listed = model.row_at(row);
    if (!listed.saved) continue;
    const std::string which = "row " + std::to_string(row) + " (rowid " +
                              std::to_string(listed.stored.rowid) + ", " +
                              listed.stored.record.temp + ")";
    if (next == in_file.size()) return which + " claims saved but the file has no more records";
    const StoredRecord& stored = in_file[next++];
    if (stored.rowid != listed.stored.rowid || stored.record != listed.stored.record)
      return which + " differs from record " + std::to_string(next) + " of the file (rowid " +
             std::to_string(stored.rowid) + ", " + stored.record.temp + ")";
  }
  if (next != in_file.size())
    return std::to_string(in_file.size() - next) + " record(s) in the file are not listed as saved";
  return {};
}

}  // namespace listed_rows
