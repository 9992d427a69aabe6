#include "records/record_columns.h"

namespace {

std::string joined(std::string_view (*item)(const RecordField&)) {
  std::string list;
  for (const RecordField& field : kRecordFields) {
    if (!list.empty()) list += ", ";
    list += item(field);
  }
  return list;
}

}  // namespace

const std::string& record_columns() {
  static const std::string columns = joined([](const RecordField& field) { return field.column; });
  return columns;
}

const std::string& record_placeholders() {
  static const std::string placeholders =
      joined([](const RecordField&) { return std::string_view("?"); });
  return placeholders;
}

void bind_record(SqliteStatement& statement, const Record& record, int first) {
  for (const RecordField& field : kRecordFields) statement.bind_text(first++, record.*field.text);
}

Record record_at(const SqliteStatement& statement, int first) {
  Record record;
  for (const RecordField& field : kRecordFields)
    record.*field.text = statement.column_text(first++);
  return record;
}

RecordView record_view_at(const SqliteStatement& statement, int first) {
  RecordView view;
  for (const RecordField& field : kRecordFields) view.*field.view = statement.column_view(first++);
  return view;
}
