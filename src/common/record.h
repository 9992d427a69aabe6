#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// One stored reading: seven texts in the order of the table, the record table and the spreadsheet.
struct Record {
  std::string employee_id;
  std::string name;
  std::string contact;
  std::string temp;
  std::string status;
  std::string time;
  std::string date;
  bool operator==(const Record&) const = default;
};

// A record together with the engine's rowid, the key an identity update goes by.
struct StoredRecord {
  std::int64_t rowid = 0;
  Record record;
  bool operator==(const StoredRecord&) const = default;
};

// A record's seven texts without copies, valid as long as what they view.
struct RecordView {
  std::string_view employee_id, name, contact, temp, status, time, date;
  static RecordView of(const Record& r);
};

// The record's fields in table order, each with its column in the records file and the spool:
// the one list the statements, their binds and the texts' sizes are made from.
struct RecordField {
  std::string_view column;
  std::string Record::*text;
  std::string_view RecordView::*view;
};
inline constexpr RecordField kRecordFields[] = {
    {"EMPLOYEE_ID", &Record::employee_id, &RecordView::employee_id},
    {"NAME", &Record::name, &RecordView::name},
    {"CONTACT", &Record::contact, &RecordView::contact},
    {"TEMP", &Record::temp, &RecordView::temp},
    {"STATUS", &Record::status, &RecordView::status},
    {"TIME", &Record::time, &RecordView::time},
    {"DATE", &Record::date, &RecordView::date},
};

inline RecordView RecordView::of(const Record& r) {
  RecordView view;
  for (const RecordField& field : kRecordFields) view.*field.view = r.*field.text;
  return view;
}

// The bytes of the record's texts.
inline std::size_t record_text_bytes(const Record& r) {
  std::size_t bytes = 0;
  for (const RecordField& field : kRecordFields) bytes += (r.*field.text).size();
  return bytes;
}

inline constexpr const char* kGuest = "GUEST";
inline constexpr const char* kNamePlaceholder = "NAME";
inline constexpr const char* kContactPlaceholder = "CONTACT";
